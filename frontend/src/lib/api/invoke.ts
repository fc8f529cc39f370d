import { invoke } from '@/lib/bridge';
import { toAppCommandError } from './errors';

/**
 * Calls one of the program's commands. Every failure, including a back end that cannot be
 * reached, rejects with an `AppCommandError`.
 */
export async function invokeCommand<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  try {
    return await invoke<T>(command, args ?? {});
  } catch (reason) {
    throw toAppCommandError(command, reason);
  }
}
