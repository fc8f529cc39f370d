// The overlay window is transparent; only its pill is drawn. The page tells its window where the
// pill is, so that a desktop without a compositor (where the see-through rest would show black)
// can cut the window to the pill.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { invoke } from '@/lib/bridge';

export interface PillOutline {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
  /** The page's view when it laid the pill out: the window may be on its way to another size. */
  viewWidth: number;
  viewHeight: number;
}

/** The pill's layout box in the window, without the show and hide movement's transform. */
export function outlineOf(pill: HTMLElement): PillOutline {
  let x = 0;
  let y = 0;
  for (let node: HTMLElement | null = pill; node !== null; node = node.offsetParent as HTMLElement | null) {
    x += node.offsetLeft;
    y += node.offsetTop;
  }
  const radius = Number.parseFloat(getComputedStyle(pill).borderTopLeftRadius);
  return {
    x,
    y,
    width: pill.offsetWidth,
    height: pill.offsetHeight,
    radius: Number.isFinite(radius) ? radius : 0,
    viewWidth: window.innerWidth,
    viewHeight: window.innerHeight,
  };
}

function sameOutline(a: PillOutline | null, b: PillOutline): boolean {
  return (
    a !== null &&
    a.x === b.x &&
    a.y === b.y &&
    a.width === b.width &&
    a.height === b.height &&
    a.radius === b.radius &&
    a.viewWidth === b.viewWidth &&
    a.viewHeight === b.viewHeight
  );
}

/**
 * Sends the pill's outline (or that of another page's one drawn element, `selector`) to the window
 * after every drawing and whenever its size changes.
 */
export function usePillOutline(
  send: (outline: PillOutline) => Promise<unknown> = (outline) => invoke('plugin:window|set_shape', { ...outline }),
  selector = '.overlay-pill',
) {
  const last = useRef<PillOutline | null>(null);
  const report = useRef(() => {
    const pill = document.querySelector<HTMLElement>(selector);
    if (pill === null || pill.offsetWidth === 0 || pill.offsetHeight === 0) return;
    const outline = outlineOf(pill);
    if (sameOutline(last.current, outline)) return;
    last.current = outline;
    // A shell that cannot cut its window keeps it whole.
    send(outline).catch(() => undefined);
  });

  useLayoutEffect(() => report.current());

  useEffect(() => {
    // Every drawing reports anyway; these add the changes between drawings: the program resizes
    // and shows the window after the page has drawn the new state.
    const again = () => report.current();
    window.addEventListener('resize', again);
    document.addEventListener('visibilitychange', again);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(again);
    const pill = document.querySelector(selector);
    if (pill !== null) observer?.observe(pill);
    observer?.observe(document.documentElement);
    return () => {
      window.removeEventListener('resize', again);
      document.removeEventListener('visibilitychange', again);
      observer?.disconnect();
    };
  }, [selector]);
}
