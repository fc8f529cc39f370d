// Torvel's icon (torvel.svg, drawn by hand) rendered at build time: the desktop theme's sizes, and
// the raw pixels of the 32 px image that the program gives its windows and its tray.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import type { Plugin } from 'vite';

/** The square sizes of the hicolor icon theme that desktops look up for an application. */
export const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512];

/** The size of the window and tray image. */
export const WINDOW_ICON_SIZE = 32;

export interface RgbaImage {
  width: number;
  height: number;
  rgba: Buffer;
}

function paeth(left: number, up: number, upLeft: number): number {
  const estimate = left + up - upLeft;
  const toLeft = Math.abs(estimate - left);
  const toUp = Math.abs(estimate - up);
  const toUpLeft = Math.abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

/** The pixels of a PNG with 8-bit RGBA samples and no interlacing, as rsvg-convert writes them. */
export function decodeRgbaPng(png: Buffer): RgbaImage {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (png.length < 8 || !png.subarray(0, 8).equals(signature)) throw new Error('not a PNG file');
  let width = 0;
  let height = 0;
  const data: Buffer[] = [];
  for (let at = 8; at + 8 <= png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = [body[8], body[9], body[10], body[11], body[12]];
      if (depth !== 8 || colour !== 6 || interlace !== 0) throw new Error('not an 8-bit RGBA PNG without interlacing');
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  if (width === 0 || raw.length !== height * (stride + 1)) throw new Error('truncated PNG pixels');
  const rgba = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x += 1) {
      const left = x >= 4 ? rgba[y * stride + x - 4]! : 0;
      const up = y > 0 ? rgba[(y - 1) * stride + x]! : 0;
      const upLeft = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4]! : 0;
      const value = line[x]!;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter!];
      if (predicted === undefined) throw new Error(`unknown PNG filter ${filter}`);
      rgba[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return { width, height, rgba };
}

/** Renders the icon; file name (under icons/) to contents. */
export function renderIcons(svgPath: string): Map<string, Buffer> {
  const work = mkdtempSync(join(tmpdir(), 'torvel-icon-'));
  const out = new Map<string, Buffer>();
  try {
    out.set('hicolor/scalable/apps/torvel.svg', readFileSync(svgPath));
    for (const size of ICON_SIZES) {
      const file = join(work, `${size}.png`);
      execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), '-o', file, svgPath]);
      const png = readFileSync(file);
      out.set(`hicolor/${size}x${size}/apps/torvel.png`, png);
      if (size === WINDOW_ICON_SIZE) out.set(`torvel-${size}.rgba`, decodeRgbaPng(png).rgba);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return out;
}

/** Adds the rendered icon to the build output as /icons/. */
export function iconPackage(svgPath: string): Plugin {
  return {
    name: 'torvel-icon',
    apply: 'build',
    generateBundle() {
      for (const [name, source] of renderIcons(svgPath)) {
        this.emitFile({ type: 'asset', fileName: `icons/${name}`, source });
      }
    },
  };
}
