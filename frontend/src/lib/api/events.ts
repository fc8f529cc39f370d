import {
  emit,
  emitTo,
  listen,
  once,
  type EventCallback,
  type UnlistenFn,
} from '@/lib/bridge';
import { eventNames } from './bindings';
import type { ControllerChangedEvent, DebugChangedEvent, SetupChangedEvent } from './types';

/** A window the typed events can be bound to. */
export interface WindowHandle {
  label: string;
}

interface EventOperations<T> {
  listen(handler: EventCallback<T>): Promise<UnlistenFn>;
  once(handler: EventCallback<T>): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
}

/** Operations on the current page, or, called with a window handle, bound to that window. */
export type TypedEvent<T> = EventOperations<T> & ((window: WindowHandle) => EventOperations<T>);

function typedEvent<T>(name: string): TypedEvent<T> {
  // A page only ever receives the events addressed to it, so listening through a handle is
  // listening here; emitting through a handle sends to that window alone.
  const bound = (window: WindowHandle): EventOperations<T> => ({
    listen: (handler) => listen<T>(name, handler),
    once: (handler) => once<T>(name, handler),
    emit: (payload) => emitTo(window.label, name, payload),
  });
  return Object.assign(bound, {
    listen: (handler: EventCallback<T>) => listen<T>(name, handler),
    once: (handler: EventCallback<T>) => once<T>(name, handler),
    emit: (payload: T) => emit(name, payload),
  });
}

/** The back end's typed events. */
export const events = {
  controllerChangedEvent: typedEvent<ControllerChangedEvent>(eventNames.controllerChangedEvent),
  debugChangedEvent: typedEvent<DebugChangedEvent>(eventNames.debugChangedEvent),
  setupChangedEvent: typedEvent<SetupChangedEvent>(eventNames.setupChangedEvent),
};

function subscribe<T>(event: TypedEvent<T>, handler: (payload: T) => void): Promise<UnlistenFn> {
  return event.listen((envelope) => handler(envelope.payload));
}

export function onControllerChanged(
  handler: (payload: ControllerChangedEvent) => void,
): Promise<UnlistenFn> {
  return subscribe(events.controllerChangedEvent, handler);
}

export function onDebugChanged(handler: (payload: DebugChangedEvent) => void): Promise<UnlistenFn> {
  return subscribe(events.debugChangedEvent, handler);
}

export function onSetupChanged(handler: (payload: SetupChangedEvent) => void): Promise<UnlistenFn> {
  return subscribe(events.setupChangedEvent, handler);
}
