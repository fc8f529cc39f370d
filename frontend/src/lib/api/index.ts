// The one module through which every page reaches the back end.
import { installExternalLinkGuard } from './links';

export { AppCommandError, DEFAULT_COMMAND_ERROR_MESSAGE, errorText, toAppCommandError } from './errors';
export { invokeCommand } from './invoke';
export {
  events,
  onControllerChanged,
  onDebugChanged,
  onSetupChanged,
  type TypedEvent,
  type WindowHandle,
} from './events';
export {
  chooseModelPath,
  exportBackupToFile,
  exportHistoryToFile,
  getSystemInfo,
  openExternalUrl,
  openPath,
  restoreBackupFromFile,
  type SystemInfo,
} from './services';
export { classifyAddress, installExternalLinkGuard } from './links';
export type * from './types';
export { mountPage } from './mount';

installExternalLinkGuard();
