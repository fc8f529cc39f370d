import { useCallback, useEffect, useRef, useState, type MouseEvent, type PointerEvent } from 'react';
import { commands, type MascotPayload } from '@/lib/api/bindings';
import { listen } from '@/lib/bridge';
import { getCurrentWindow } from '@/lib/window';
import { logMascot } from './diagnostics';
import { useMascotOutline, type SpriteFrame } from './mascot-outline';
import {
  dragDirection,
  frameDuration,
  HIDDEN_PAYLOAD,
  isOwnState,
  MANIFEST_URL,
  PACKAGE_DIR,
  moveDirection,
  MOVE_SETTLE_MS,
  nextFrame,
  spriteStyle,
  waveDelay,
  type DisplayState,
  type MascotManifest,
} from './model';

export const MASCOT_STATE_EVENT = 'mascot-state';

export function MascotPage({ random = Math.random }: { random?: () => number }) {
  const [payload, setPayload] = useState<MascotPayload>(HIDDEN_PAYLOAD);
  const [manifest, setManifest] = useState<MascotManifest | null>(null);
  const [display, setDisplay] = useState<DisplayState>('idle');
  const [frame, setFrame] = useState(0);
  const payloadRef = useRef(payload);
  payloadRef.current = payload;
  const moveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastX = useRef<number | null>(null);
  const press = useRef<{ x: number; y: number } | null>(null);
  const dragging = useRef(false);

  useEffect(() => logMascot('bootstrap-rendered'), []);

  // Payloads, the manifest and the window's moves, all at once and independently.
  useEffect(() => {
    let live = true;
    const accept = (next: MascotPayload) => {
      if (!live) return;
      setPayload(next);
      setDisplay(next.state);
    };
    commands.loadMascotState().then((next) => {
      logMascot(`initial-state visible=${next.visible} state=${next.state} bubble_visible=${next.bubbleVisible}`);
      accept(next);
    }, () => undefined);
    const unlisten = listen<MascotPayload>(MASCOT_STATE_EVENT, ({ payload: next }) => {
      logMascot(
        `event-state visible=${next.visible} state=${next.state} bubble_visible=${next.bubbleVisible} bubble_tone=${next.bubbleTone}`,
      );
      accept(next);
    });
    fetch(MANIFEST_URL)
      .then((response) => {
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return response.json() as Promise<MascotManifest>;
      })
      .then((loaded) => {
        if (!live) return;
        logMascot(
          `manifest-loaded default_state=${loaded.defaultState} atlas=${loaded.atlas.src} columns=${loaded.atlas.columns} rows=${loaded.atlas.rows}`,
        );
        setManifest(loaded);
      })
      .catch((error: unknown) => logMascot(`manifest-error error=${error instanceof Error ? error.message : String(error)}`));
    const unlistenMoves = getCurrentWindow().onMoved(({ x }) => {
      if (!live) return;
      const previous = lastX.current;
      lastX.current = x;
      if (previous === null) return;
      const direction = moveDirection(x - previous);
      if (!direction) return;
      setDisplay(direction);
      if (moveTimer.current !== null) clearTimeout(moveTimer.current);
      moveTimer.current = setTimeout(() => {
        moveTimer.current = null;
        setDisplay(payloadRef.current.state);
      }, MOVE_SETTLE_MS);
    });
    return () => {
      live = false;
      void unlisten.then((stop) => stop());
      void unlistenMoves.then((stop) => stop());
      if (moveTimer.current !== null) clearTimeout(moveTimer.current);
    };
  }, []);

  // The display follows the payload, except while one of the page's own animations plays.
  useEffect(() => {
    if (!isOwnState(display) && display !== payload.state) setDisplay(payload.state);
  }, [display, payload.state]);

  useEffect(() => {
    logMascot(
      `display-state state=${display} payload_state=${payload.state} visible=${payload.visible} bubble_visible=${payload.bubbleVisible}`,
    );
  }, [display, payload.state, payload.visible, payload.bubbleVisible]);

  // The frame player. It rests while the window is hidden: nobody sees the frames, and each one
  // would wake the web process and lay the page out again all day long.
  const onScreen = payload.visible;
  useEffect(() => {
    const animation = manifest?.states[display];
    setFrame(0);
    if (!animation || !onScreen) return;
    let current = 0;
    const timer = setInterval(() => {
      const step = nextFrame(current, animation, display, payloadRef.current.state);
      if ('handBack' in step) {
        clearInterval(timer);
        setDisplay(payloadRef.current.state);
        setFrame(0);
        return;
      }
      current = step.frame;
      setFrame(step.frame);
    }, frameDuration(display, animation.fps));
    return () => clearInterval(timer);
  }, [manifest, display, payload.state, onScreen]);

  // An occasional wave while everything is idle and Torvy is on screen.
  const canWave = onScreen && manifest !== null && payload.state === 'idle' && display === 'idle';
  useEffect(() => {
    if (!canWave) return;
    const timer = setTimeout(() => setDisplay('waving'), waveDelay(random()));
    return () => clearTimeout(timer);
  }, [canWave, random]);

  const clearPress = () => {
    press.current = null;
    dragging.current = false;
  };

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    press.current = { x: event.clientX, y: event.clientY };
    dragging.current = false;
  };
  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    if ((event.buttons & 1) === 0 || press.current === null || dragging.current) return;
    const direction = dragDirection(press.current, { x: event.clientX, y: event.clientY });
    if (!direction) return;
    setDisplay(direction);
    dragging.current = true;
    logMascot('drag-start');
    getCurrentWindow().startDragging().catch(() => undefined);
  };
  const onPointerUp = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    if (dragging.current) {
      if (moveTimer.current === null) setDisplay(payloadRef.current.state);
    } else if (press.current !== null) {
      logMascot('focus-main-window');
      commands.focusMainWindow().catch(() => undefined);
    }
    clearPress();
  };
  const onPointerLeave = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.buttons === 0) clearPress();
  };
  const onContextMenu = useCallback((event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    press.current = null;
    dragging.current = false;
    logMascot(`context-menu x=${Math.round(event.clientX)} y=${Math.round(event.clientY)}`);
    // A failure surfaces as an unhandled rejection, which the page logs.
    void commands.showMascotContextMenu({ x: event.clientX, y: event.clientY });
  }, []);

  const animation = manifest?.states[display];
  const shownFrame = animation ? Math.min(frame, animation.frames - 1) : 0;
  let spriteFrame: SpriteFrame | null = null;
  if (manifest && animation) {
    const width = manifest.atlas.displayWidth;
    const height = (manifest.atlas.cellHeight * width) / manifest.atlas.cellWidth;
    spriteFrame = {
      sheetUrl: `${PACKAGE_DIR}${manifest.atlas.src}`,
      sheetWidth: manifest.atlas.columns * width,
      sheetHeight: Math.round(manifest.atlas.rows * height),
      cell: [shownFrame * width, animation.row * height, width, height],
    };
  }
  useMascotOutline(payload.visible ? spriteFrame : null, payload.bubbleVisible);
  const label = payload.bubbleVisible ? `Torvy says ${payload.bubbleText}` : `Torvy is ${display}`;
  return (
    <div data-page="mascot" className={`mascot-root ${payload.visible ? 'visible' : 'hidden'}`}>
      <button
        type="button"
        className="mascot-shell"
        aria-label={label}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerLeave={onPointerLeave}
        onContextMenu={onContextMenu}
      >
        <span className="mascot-content">
          <span
            className={`mascot-bubble ${payload.bubbleVisible ? 'visible' : 'hidden'} tone-${payload.bubbleTone}`}
            aria-hidden={!payload.bubbleVisible}
          >
            <span className="mascot-bubble-text">{payload.bubbleText}</span>
          </span>
          {manifest && animation ? (
            <span
              className="mascot-sprite"
              data-state={display}
              data-frame={frame}
              style={spriteStyle(manifest, animation, shownFrame)}
            />
          ) : null}
        </span>
      </button>
    </div>
  );
}
