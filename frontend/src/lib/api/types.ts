// The records the back end sends. Their fields are filled in as the pages that read them arrive;
// until then they are opaque objects.

export type SetupSnapshot = Record<string, unknown>;
export type ControllerSnapshot = Record<string, unknown>;
export type DictationDebugSnapshot = Record<string, unknown>;

export interface ControllerChangedEvent {
  controller: ControllerSnapshot;
}
export interface DebugChangedEvent {
  debug: DictationDebugSnapshot;
}
export interface SetupChangedEvent {
  snapshot: SetupSnapshot;
}
