// The current window's operations, for the pages that draw their own title bar or move
// themselves (the main window and the mascot).
import { invoke, listen, TorvelEvent, type UnlistenFn } from './bridge';

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface CurrentWindow {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  isMaximized(): Promise<boolean>;
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn>;
  onMoved(handler: (position: PhysicalPosition) => void): Promise<UnlistenFn>;
}

const currentWindow: CurrentWindow = {
  minimize: () => invoke<void>('plugin:window|minimize'),
  toggleMaximize: () => invoke<void>('plugin:window|toggle_maximize'),
  close: () => invoke<void>('plugin:window|close'),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
  isMaximized: async () => (await invoke<unknown>('plugin:window|is_maximized')) === true,
  onResized: (handler) =>
    listen<PhysicalSize>(TorvelEvent.WINDOW_RESIZED, (event) => handler(event.payload)),
  onMoved: (handler) =>
    listen<PhysicalPosition>(TorvelEvent.WINDOW_MOVED, (event) => handler(event.payload)),
};

export function getCurrentWindow(): CurrentWindow {
  return currentWindow;
}
