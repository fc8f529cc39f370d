// Torvy's drawings: every sprite cell is drawn here as SVG and turned into the sheet and the
// preview pictures at build time (rsvg-convert, cwebp).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const CELL = { width: 192, height: 208, columns: 8, rows: 9 };

interface Pose {
  dx?: number;
  dy?: number;
  lean?: number; // degrees, positive leans right
  squash?: number; // 1 = round; below 1 flattens the body
  eyes?: 'open' | 'closed' | 'happy' | 'sad' | 'side-left' | 'side-right' | 'down';
  mouth?: 'smile' | 'open' | 'flat' | 'frown' | 'o';
  leftArm?: number; // degrees from hanging down, positive raises it outwards
  rightArm?: number;
  leftFoot?: number; // px lift of each foot
  rightFoot?: number;
  shadow?: number; // shadow scale
  mirror?: boolean;
  extra?: string; // a prop drawn in front (page, sweat drop, z)
}

const BODY = '#f2a65a';
const BODY_DARK = '#c97a34';
const BELLY = '#fde7c8';
const INK = '#3a2414';

function eyes(kind: NonNullable<Pose['eyes']>): string {
  const at = (x: number) => {
    switch (kind) {
      case 'closed':
        return `<path d="M${x - 7} 92 q7 5 14 0" stroke="${INK}" stroke-width="3.5" fill="none" stroke-linecap="round"/>`;
      case 'happy':
        return `<path d="M${x - 7} 94 q7 -9 14 0" stroke="${INK}" stroke-width="3.5" fill="none" stroke-linecap="round"/>`;
      case 'sad':
        return `<circle cx="${x}" cy="94" r="5.5" fill="${INK}"/><path d="M${x - 8} ${x < 96 ? 86 : 83} L${x + 8} ${x < 96 ? 83 : 86}" stroke="${INK}" stroke-width="3" stroke-linecap="round"/>`;
      default: {
        const shift = kind === 'side-left' ? -3 : kind === 'side-right' ? 3 : 0;
        const down = kind === 'down' ? 3 : 0;
        return `<ellipse cx="${x}" cy="92" rx="8" ry="9.5" fill="#fff"/><circle cx="${x + shift}" cy="${93 + down}" r="5" fill="${INK}"/><circle cx="${x + shift + 1.8}" cy="${91 + down}" r="1.6" fill="#fff"/>`;
      }
    }
  };
  return at(80) + at(112);
}

function mouth(kind: NonNullable<Pose['mouth']>): string {
  switch (kind) {
    case 'open':
      return `<path d="M88 110 q8 12 16 0 z" fill="${INK}"/>`;
    case 'flat':
      return `<path d="M89 112 h14" stroke="${INK}" stroke-width="3" stroke-linecap="round"/>`;
    case 'frown':
      return `<path d="M88 115 q8 -7 16 0" stroke="${INK}" stroke-width="3" fill="none" stroke-linecap="round"/>`;
    case 'o':
      return `<ellipse cx="96" cy="112" rx="4" ry="5" fill="${INK}"/>`;
    default:
      return `<path d="M87 109 q9 9 18 0" stroke="${INK}" stroke-width="3" fill="none" stroke-linecap="round"/>`;
  }
}

function arm(side: 'left' | 'right', angle: number): string {
  const x = side === 'left' ? 58 : 134;
  const turn = side === 'left' ? angle : -angle;
  return `<g transform="rotate(${turn} ${x} 112)"><rect x="${x - 7}" y="110" width="14" height="34" rx="7" fill="${BODY_DARK}"/></g>`;
}

/** One cell, 192 × 208, with Torvy standing on the bottom. */
export function drawCell(pose: Pose): string {
  const p = { dx: 0, dy: 0, lean: 0, squash: 1, eyes: 'open', mouth: 'smile', leftArm: 12, rightArm: 12, leftFoot: 0, rightFoot: 0, shadow: 1, ...pose } as Required<Pose>;
  const bodyHeight = 72 * p.squash;
  const figure = `
    <g transform="translate(${p.dx} ${p.dy}) rotate(${p.lean} 96 180)">
      <ellipse cx="78" cy="${176 - p.leftFoot}" rx="15" ry="8" fill="${BODY_DARK}"/>
      <ellipse cx="114" cy="${176 - p.rightFoot}" rx="15" ry="8" fill="${BODY_DARK}"/>
      ${arm('left', p.leftArm)}
      ${arm('right', p.rightArm)}
      <path d="M70 52 L62 26 L86 44 Z M122 52 L130 26 L106 44 Z" fill="${BODY_DARK}"/>
      <ellipse cx="96" cy="${170 - bodyHeight}" rx="${46 + (1 - p.squash) * 20}" ry="${bodyHeight}" fill="${BODY}" stroke="${BODY_DARK}" stroke-width="3"/>
      <ellipse cx="96" cy="${178 - bodyHeight * 0.55}" rx="28" ry="${bodyHeight * 0.48}" fill="${BELLY}"/>
      <g transform="translate(0 ${(1 - p.squash) * 40})">
        ${eyes(p.eyes)}
        <ellipse cx="70" cy="106" rx="6" ry="3.5" fill="#f28b6b" opacity="0.55"/>
        <ellipse cx="122" cy="106" rx="6" ry="3.5" fill="#f28b6b" opacity="0.55"/>
        ${mouth(p.mouth)}
      </g>
      ${p.extra ?? ''}
    </g>`;
  const shadow = `<ellipse cx="96" cy="186" rx="${44 * p.shadow}" ry="${7 * p.shadow}" fill="#000" opacity="0.18"/>`;
  const body = p.mirror ? `<g transform="translate(192 0) scale(-1 1)">${figure}</g>` : figure;
  return shadow + body;
}

const wave = (i: number) => Math.sin((i / 6) * Math.PI * 2);
const PAGE = (tilt: number) =>
  `<g transform="rotate(${tilt} 96 140)"><rect x="72" y="118" width="48" height="40" rx="4" fill="#fff" stroke="${INK}" stroke-width="2.5"/><path d="M80 130 h32 M80 138 h26 M80 146 h30" stroke="#9aa3b5" stroke-width="2.5" stroke-linecap="round"/></g>`;

function running(i: number, mirror: boolean): Pose {
  const stride = Math.sin((i / 8) * Math.PI * 2);
  return {
    lean: 8,
    dy: -Math.abs(stride) * 6,
    leftFoot: Math.max(0, stride) * 14,
    rightFoot: Math.max(0, -stride) * 14,
    leftArm: 20 + stride * 30,
    rightArm: 20 - stride * 30,
    mouth: 'open',
    eyes: 'side-right',
    mirror,
  };
}

/** The frames of each sheet row, in the order the manifest names them. */
export const ROWS: Pose[][] = [
  // 0 idle: breathing, one blink
  Array.from({ length: 6 }, (_, i) => ({ dy: wave(i) * 2, squash: 1 - wave(i) * 0.02, eyes: i === 4 ? 'closed' : 'open' })),
  // 1 running right, 2 running left
  Array.from({ length: 8 }, (_, i) => running(i, false)),
  Array.from({ length: 8 }, (_, i) => running(i, true)),
  // 3 waving
  Array.from({ length: 4 }, (_, i) => ({ rightArm: 140 + (i % 2 === 0 ? -18 : 18), eyes: 'happy', mouth: 'open' })),
  // 4 jumping (success): crouch, rise, top, fall, land with arms up
  [
    { squash: 0.9, dy: 4, leftArm: 30, rightArm: 30, eyes: 'happy' },
    { dy: -22, leftArm: 120, rightArm: 120, eyes: 'happy', mouth: 'open', shadow: 0.8, leftFoot: 6, rightFoot: 6 },
    { dy: -34, leftArm: 150, rightArm: 150, eyes: 'happy', mouth: 'open', shadow: 0.7, leftFoot: 8, rightFoot: 8 },
    { dy: -14, leftArm: 130, rightArm: 130, eyes: 'happy', mouth: 'open', shadow: 0.85 },
    { leftArm: 140, rightArm: 140, eyes: 'happy', mouth: 'open' },
  ],
  // 5 failed (error): a wobble that settles into a droop
  Array.from({ length: 8 }, (_, i) => ({
    dx: i < 4 ? (i % 2 === 0 ? -4 : 4) : 0,
    squash: 1 - Math.min(i, 5) * 0.015,
    eyes: 'sad',
    mouth: 'frown',
    leftArm: 4,
    rightArm: i >= 5 ? 60 : 4,
    extra: i >= 2 ? `<path d="M138 ${64 + i * 2} q6 10 0 14 q-6 -4 0 -14 z" fill="#7cc4f2"/>` : '',
  })),
  // 6 waiting (listening and sleeping): perked up, looking about, slow breath
  Array.from({ length: 6 }, (_, i) => ({
    dy: wave(i) * 1.5,
    eyes: i < 2 ? 'side-left' : i < 4 ? 'open' : 'side-right',
    mouth: 'o',
    leftArm: 40,
    rightArm: 40,
  })),
  // 7 unused
  [],
  // 8 review (processing): reading a page
  Array.from({ length: 6 }, (_, i) => ({
    eyes: 'down',
    mouth: 'flat',
    leftArm: 70,
    rightArm: 70,
    dy: wave(i),
    extra: PAGE(i % 2 === 0 ? -4 : 4),
  })),
];

export const PREVIEWS: Record<string, Pose> = {
  idle: ROWS[0]![0]!,
  listening: ROWS[6]![2]!,
  processing: ROWS[8]![0]!,
  success: ROWS[4]![4]!,
  error: ROWS[5]![7]!,
  sleeping: { ...ROWS[6]![0]!, eyes: 'closed', mouth: 'flat', extra: `<text x="128" y="60" font-size="26" font-weight="700" fill="${INK}" font-family="sans-serif">z</text>` },
  waving: ROWS[3]![0]!,
};

function svg(width: number, height: number, body: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${body}</svg>`;
}

export function sheetSvg(): string {
  const cells = ROWS.flatMap((frames, row) =>
    frames.map((pose, column) => `<g transform="translate(${column * CELL.width} ${row * CELL.height})">${drawCell(pose)}</g>`),
  );
  return svg(CELL.width * CELL.columns, CELL.height * CELL.rows, cells.join(''));
}

/** Renders the sheet and the previews; file name (under mascot/torvy/) to contents. */
export function renderMascotPackage(packageDir: string): Map<string, Buffer> {
  const work = mkdtempSync(join(tmpdir(), 'torvy-art-'));
  const out = new Map<string, Buffer>();
  try {
    writeFileSync(join(work, 'sheet.svg'), sheetSvg());
    execFileSync('rsvg-convert', ['-o', join(work, 'sheet.png'), join(work, 'sheet.svg')]);
    execFileSync('cwebp', ['-quiet', '-lossless', join(work, 'sheet.png'), '-o', join(work, 'sheet.webp')]);
    out.set('spritesheet.webp', readFileSync(join(work, 'sheet.webp')));
    for (const [name, pose] of Object.entries(PREVIEWS)) {
      writeFileSync(join(work, `${name}.svg`), svg(CELL.width, CELL.height, drawCell(pose)));
      execFileSync('rsvg-convert', ['-o', join(work, `${name}.png`), join(work, `${name}.svg`)]);
      out.set(`preview/${name}.png`, readFileSync(join(work, `${name}.png`)));
    }
    for (const name of ['mascot.json', 'pet.json']) out.set(name, readFileSync(join(packageDir, name)));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
  return out;
}

/** Adds the mascot package to the build output as /mascot/torvy/. */
export function mascotPackage(packageDir: string): Plugin {
  return {
    name: 'torvel-mascot-package',
    apply: 'build',
    generateBundle() {
      for (const [name, source] of renderMascotPackage(packageDir)) {
        this.emitFile({ type: 'asset', fileName: `mascot/torvy/${name}`, source });
      }
    },
  };
}
