import { Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';

// The window interface loads when the title bar first needs it.
const currentWindow = () => import('@/lib/window').then((module) => module.getCurrentWindow());
const run = (operation: (window: Awaited<ReturnType<typeof currentWindow>>) => Promise<unknown>) =>
  void currentWindow().then(operation).catch(() => undefined);

/** The page's own title bar: a drag region with the three window buttons. */
export function TitleBar() {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    const track = () => run(async (window) => {
      const value = await window.isMaximized();
      if (!gone) setMaximised(value);
    });
    track();
    run(async (window) => {
      const stop = await window.onResized(track);
      if (gone) stop();
      else unlisten = stop;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0 || (event.target as HTMLElement).closest('button')) return;
    if (event.detail === 2) run((window) => window.toggleMaximize());
    else run((window) => window.startDragging());
  };

  return (
    <div className="titlebar" data-drag-region onMouseDown={onMouseDown}>
      <span className="titlebar-title">Torvel</span>
      <div className="titlebar-buttons">
        <button type="button" className="titlebar-btn" aria-label="Minimise" title="Minimise"
          onClick={() => run((window) => window.minimize())}>
          <Minus className="size-3.5" />
        </button>
        <button type="button" className="titlebar-btn" aria-label={maximised ? 'Restore' : 'Maximise'}
          title={maximised ? 'Restore' : 'Maximise'}
          onClick={() => run((window) => window.toggleMaximize())}>
          {maximised ? <Copy className="size-3" /> : <Square className="size-3" />}
        </button>
        <button type="button" className="titlebar-btn close" aria-label="Close" title="Close"
          onClick={() => run((window) => window.close())}>
          <X className="size-3.5" />
        </button>
      </div>
    </div>
  );
}
