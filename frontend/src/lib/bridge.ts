/*
 * The page side of the bridge between Torvel's web pages and the desktop shell (src/shell/).
 *
 * Contract with the shell
 * -----------------------
 * Origin. Pages are served from the custom scheme `torvel://app/<path>` (for example
 * `torvel://app/index.html`). The shell accepts bridge messages only from frames whose URI uses
 * that scheme and host, and never lets a web view navigate anywhere else. Module scripts carry the
 * `crossorigin` attribute, so the scheme must be registered as secure and CORS-enabled.
 *
 * Calls (page -> shell). A page posts one JSON text per call:
 *
 *     window.webkit.messageHandlers.torvel.postMessage(JSON.stringify({ id, cmd, args }))
 *
 *   id    a positive integer, unique among this page's unanswered calls;
 *   cmd   the command name: a program command ("load_setup_snapshot") or a framework function
 *         named "plugin:<plugin>|<function>" (list below);
 *   args  an object with camelCase keys ({} when the command takes none).
 *
 * Answers (shell -> page). The shell answers every call exactly once, on the main thread, by
 * evaluating one of these in the page that made the call:
 *
 *     window.__TORVEL__.resolve(id, <JSON value>)      // the command's result, as a JSON literal
 *     window.__TORVEL__.reject(id, <JSON value>)       // usually a JSON string: the error text
 *
 * The shell rejects with the error's text (a JSON string); the page also copes with an object
 * with `message` and/or `code` text members. Answers for an unknown or already answered id are
 * ignored.
 *
 * Events (shell -> page). To deliver an event, the shell evaluates
 *
 *     window.__TORVEL__ && window.__TORVEL__.emit("<event name>", <JSON payload>)
 *
 * in every window (broadcast) or in one window (targeted). Listeners receive the envelope
 * { event, id, payload }. Events that arrive before the page's script has started are dropped:
 * pages load their state through commands when they start.
 *
 * Facts placed before the page runs. The shell's document-start script defines the frozen object
 * `window.__TORVEL_OS__ = { platform, type, family, version, arch, exeExtension, hostname, locale }`.
 *
 * Framework functions a page may call (args in braces; results after the arrow):
 *   plugin:event|emit          { event, payload }          -> null   (broadcast to every window)
 *   plugin:event|emit_to       { target, event, payload }  -> null   (target: a window label)
 *   plugin:opener|open_url     { url }                     -> null   (mailto:, tel:, http:, https:)
 *   plugin:opener|open_path    { path }                    -> null   (a folder, in the file manager)
 *   plugin:opener|reveal_item_in_dir { path }              -> null
 *   plugin:dialog|open         { title, directory, multiple, defaultPath?, filters } -> path | null
 *   plugin:dialog|save         { title, defaultPath?, filters }                      -> path | null
 *                              (filters: [{ name, extensions: ["json", ...] }])
 *   plugin:window|minimize, plugin:window|toggle_maximize, plugin:window|close,
 *   plugin:window|start_dragging {}                        -> null   (the calling window)
 *   plugin:window|is_maximized {}                          -> boolean
 *   plugin:window|set_shape    { x, y, width, height, radius } | { rects: [[x, y, w, h], ...] }
 *                              | {} -> null  (what a see-through window draws: a rounded box or
 *                              rectangles; without a compositor the window is cut to it)
 *   plugin:process|restart     {}                          -> never answers
 *   plugin:updater|check       { timeout? }                -> null | { rid, currentVersion, version,
 *                                                                      date, body }
 *   plugin:updater|download    { rid, timeout? }           -> null, after the event
 *                              "torvel://updater-download" { rid, event: "Started" | "Progress" |
 *                              "Finished", data: { contentLength } | { chunkLength } | {} }
 *                              went to the calling window for each step
 *   plugin:updater|install     { rid }                     -> null (refused during a dictation)
 *   plugin:updater|close       { rid }                     -> null
 *   plugin:notification|is_permission_granted {}           -> boolean
 *   plugin:notification|request_permission {}              -> "granted" | "denied" | "default"
 *   plugin:notification|notify { title, body, group?, silent? } -> null (the desktop's service)
 *
 * Window events the shell emits to one window: the names in `TorvelEvent` below.
 */

/** What the shell's answers and events reach in the page. */
export interface TorvelGlobal {
  resolve(id: number, value: unknown): void;
  reject(id: number, error: unknown): void;
  emit(event: string, payload: unknown): void;
}

export interface OsFacts {
  platform: string;
  type: string;
  family: string;
  version: string;
  arch: string;
  exeExtension: string;
  hostname: string;
  locale: string;
}

/** The envelope every event listener receives. */
export interface TorvelEventEnvelope<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: TorvelEventEnvelope<T>) => void;
export type UnlistenFn = () => void;

/** Names of the window events the shell sends to the window they concern. */
export const TorvelEvent = {
  WINDOW_RESIZED: 'torvel://resize',
  WINDOW_MOVED: 'torvel://move',
  WINDOW_FOCUS: 'torvel://focus',
  WINDOW_BLUR: 'torvel://blur',
  WINDOW_CLOSE_REQUESTED: 'torvel://close-requested',
  WINDOW_SCALE_FACTOR_CHANGED: 'torvel://scale-change',
  WINDOW_THEME_CHANGED: 'torvel://theme-changed',
} as const;

/** The text a call fails with when the page runs outside the desktop program. */
export const BRIDGE_MISSING_MESSAGE = 'Torvel back end is not reachable.';

interface MessageHandler {
  postMessage(message: string): void;
}

interface PendingCall {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

interface BridgeState {
  nextCallId: number;
  pending: Map<number, PendingCall>;
  nextListenerId: number;
  listeners: Map<string, Map<number, EventCallback<unknown>>>;
}

type BridgeWindow = typeof globalThis & {
  __TORVEL__?: Partial<TorvelGlobal>;
  __TORVEL_OS__?: Partial<OsFacts>;
  webkit?: { messageHandlers?: { torvel?: MessageHandler } };
};

const host = globalThis as BridgeWindow;

const state: BridgeState = {
  nextCallId: 1,
  pending: new Map(),
  nextListenerId: 1,
  listeners: new Map(),
};

function settle(id: unknown, outcome: (call: PendingCall) => void): void {
  if (typeof id !== 'number') return;
  const call = state.pending.get(id);
  if (!call) return; // unknown or already answered
  state.pending.delete(id);
  outcome(call);
}

function dispatchEvent(event: unknown, payload: unknown): void {
  if (typeof event !== 'string') return;
  const handlers = state.listeners.get(event);
  if (!handlers) return;
  // A handler may unlisten itself or others while the event is delivered.
  for (const [id, handler] of [...handlers]) {
    try {
      handler({ event, id, payload });
    } catch (error) {
      console.error(`listener of ${event} failed`, error);
    }
  }
}

function installGlobal(): void {
  const existing = host.__TORVEL__ ?? {};
  existing.resolve = (id, value) => settle(id, (call) => call.resolve(value));
  existing.reject = (id, error) => settle(id, (call) => call.reject(error));
  existing.emit = (event, payload) => dispatchEvent(event, payload);
  host.__TORVEL__ = existing;
}

installGlobal();

function messageHandler(): MessageHandler | undefined {
  return host.webkit?.messageHandlers?.torvel;
}

/** Calls a command of the shell and resolves with its answer. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handler = messageHandler();
    if (!handler) {
      reject(new Error(BRIDGE_MISSING_MESSAGE));
      return;
    }
    const id = state.nextCallId++;
    let message: string;
    try {
      message = JSON.stringify({ id, cmd, args });
    } catch (error) {
      reject(error);
      return;
    }
    state.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      handler.postMessage(message);
    } catch (error) {
      state.pending.delete(id);
      reject(error);
    }
  });
}

function addListener<T>(event: string, handler: EventCallback<T>): UnlistenFn {
  let handlers = state.listeners.get(event);
  if (!handlers) {
    handlers = new Map();
    state.listeners.set(event, handlers);
  }
  const id = state.nextListenerId++;
  handlers.set(id, handler as EventCallback<unknown>);
  return () => unlisten(event, id);
}

/** Registers a listener for an event; resolves to the function that removes it. */
export function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  return Promise.resolve(addListener(event, handler));
}

/** Like `listen`, but the listener is removed before its first delivery is handled. */
export function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const remove: UnlistenFn = addListener<T>(event, (envelope) => {
    remove();
    handler(envelope);
  });
  return Promise.resolve(remove);
}

function unlisten(event: string, id: number): void {
  const handlers = state.listeners.get(event);
  if (!handlers) return;
  handlers.delete(id);
  if (handlers.size === 0) state.listeners.delete(event);
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with the given label. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target, event, payload: payload ?? null });
}

/** The operating-system facts the shell placed in the page, if any. */
export function osFacts(): Partial<OsFacts> {
  const facts = host.__TORVEL_OS__;
  return typeof facts === 'object' && facts !== null ? facts : {};
}
