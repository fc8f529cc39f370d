// The mascot window is transparent; only Torvy and the speech bubble are drawn. The page tells its
// window which pixels those are (Torvy's own, row by row, from the sprite sheet's alpha, and the
// bubble's rounded box), so that a desktop without a compositor, where the see-through rest
// would show black, can cut the window to them.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { invoke } from '@/lib/bridge';

/** [x, y, width, height] in the window's pixels. */
export type ShapeRect = [number, number, number, number];

/** Pixels at least this opaque belong to the drawing. */
const OPAQUE = 128;

/**
 * The opaque runs of each row of the area (x0, y0, width, height) of an RGBA image `stride`
 * pixels wide, moved by (dx, dy).
 */
export function opaqueRuns(rgba: Uint8ClampedArray, stride: number, area: ShapeRect, dx: number, dy: number): ShapeRect[] {
  const [x0, y0, width, height] = area;
  const rects: ShapeRect[] = [];
  for (let y = 0; y < height; y += 1) {
    let start = -1;
    for (let x = 0; x <= width; x += 1) {
      const opaque = x < width && rgba[((y0 + y) * stride + x0 + x) * 4 + 3]! >= OPAQUE;
      if (opaque && start < 0) start = x;
      if (!opaque && start >= 0) {
        rects.push([dx + start, dy + y, x - start, 1]);
        start = -1;
      }
    }
  }
  return rects;
}

/** A rounded box as one rectangle per row through the corners and one for the middle. */
export function roundedRows(x: number, y: number, width: number, height: number, radius: number): ShapeRect[] {
  const r = Math.max(0, Math.min(Math.round(radius), Math.floor(Math.min(width, height) / 2)));
  const indent = (row: number) => {
    const dy = r - (row + 0.5);
    return Math.round(r - Math.sqrt(Math.max(0, r * r - dy * dy)));
  };
  const rows: ShapeRect[] = [];
  for (let row = 0; row < r; row += 1) rows.push([x + indent(row), y + row, width - 2 * indent(row), 1]);
  if (height - 2 * r > 0) rows.push([x, y + r, width, height - 2 * r]);
  for (let row = r - 1; row >= 0; row -= 1) rows.push([x + indent(row), y + height - 1 - row, width - 2 * indent(row), 1]);
  return rows;
}

/** The layout box of an element in the window, without transforms (the bubble's pop-in). */
function layoutBox(element: HTMLElement): ShapeRect {
  let x = 0;
  let y = 0;
  for (let node: HTMLElement | null = element; node !== null; node = node.offsetParent as HTMLElement | null) {
    x += node.offsetLeft;
    y += node.offsetTop;
  }
  return [Math.round(x), Math.round(y), element.offsetWidth, element.offsetHeight];
}

/** The sprite sheet drawn at its display size, once per sheet. */
interface SheetPixels {
  rgba: Uint8ClampedArray;
  width: number;
}

async function loadSheet(url: string, width: number, height: number): Promise<SheetPixels | null> {
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (context === null) return null;
    context.drawImage(image, 0, 0, width, height);
    return { rgba: context.getImageData(0, 0, width, height).data, width };
  } catch {
    // Without the pixels the sprite's whole box stands for it.
    return null;
  }
}

export interface SpriteFrame {
  sheetUrl: string;
  /** The sheet's size as drawn (columns × display width, rows × display height). */
  sheetWidth: number;
  sheetHeight: number;
  /** The frame's cell in the sheet as drawn. */
  cell: ShapeRect;
}

/**
 * Sends the window the region Torvy and the bubble cover, after every drawing that changes it.
 * `frame` is null until the sprite can be drawn.
 */
export function useMascotOutline(
  frame: SpriteFrame | null,
  bubbleVisible: boolean,
  send: (rects: ShapeRect[]) => Promise<unknown> = (rects) => invoke('plugin:window|set_shape', { rects }),
) {
  const sheet = useRef<{ url: string; pixels: Promise<SheetPixels | null> } | null>(null);
  const last = useRef('');
  const generation = useRef(0);

  const report = useRef(async (current: SpriteFrame | null, withBubble: boolean) => {
    const sprite = document.querySelector<HTMLElement>('.mascot-sprite');
    if (current === null || sprite === null) return;
    const mine = (generation.current += 1);
    if (sheet.current?.url !== current.sheetUrl) {
      sheet.current = { url: current.sheetUrl, pixels: loadSheet(current.sheetUrl, current.sheetWidth, current.sheetHeight) };
    }
    const pixels = await sheet.current.pixels;
    if (mine !== generation.current) return; // a newer drawing reports instead
    const [sx, sy, sw, sh] = layoutBox(sprite);
    const [cx, cy, cw, ch] = current.cell.map(Math.round) as ShapeRect;
    const rects: ShapeRect[] =
      pixels === null
        ? [[sx, sy, sw, sh]]
        : opaqueRuns(pixels.rgba, pixels.width, [cx, cy, Math.min(cw, sw), Math.min(ch, sh)], sx, sy);
    const bubble = document.querySelector<HTMLElement>('.mascot-bubble');
    if (withBubble && bubble !== null && bubble.offsetWidth > 0) {
      const [bx, by, bw, bh] = layoutBox(bubble);
      const radius = Number.parseFloat(getComputedStyle(bubble).borderTopLeftRadius);
      rects.push(...roundedRows(bx, by, bw, bh, Number.isFinite(radius) ? radius : 0));
      // The tail under the bubble's right side, a small triangle.
      const tip = bx + bw - 24;
      for (let row = 0; row < 8; row += 1) rects.push([tip - (8 - row), by + bh + row, 2 * (8 - row), 1]);
    }
    if (rects.length === 0) return;
    const key = JSON.stringify(rects);
    if (key === last.current) return;
    last.current = key;
    // A shell that cannot cut its window keeps it whole.
    send(rects).catch(() => undefined);
  });

  useLayoutEffect(() => {
    void report.current(frame, bubbleVisible);
  });

  useEffect(() => {
    const again = () => void report.current(frame, bubbleVisible);
    window.addEventListener('resize', again);
    return () => window.removeEventListener('resize', again);
  }, [frame, bubbleVisible]);
}
