import { afterEach, describe, expect, it } from 'vitest';
import {
  AppCommandError,
  DEFAULT_COMMAND_ERROR_MESSAGE,
  invokeCommand,
  toAppCommandError,
} from '@/lib/api';
import { BRIDGE_MISSING_MESSAGE } from '@/lib/bridge';
import { installFakeBridge, removeFakeBridge } from './fake-bridge';

afterEach(removeFakeBridge);

const errorWithCode = Object.assign(new Error('disk full'), { code: 'io.full' });

// [what the command was rejected with, expected message, expected code]
const rejections: Array<[string, unknown, string, string]> = [
  ['a sentence', 'Corrected transcript cannot be empty.', 'Corrected transcript cannot be empty.', 'command.correct_history_entry.failed'],
  ['empty text', '', '', 'command.correct_history_entry.failed'],
  ['blank text', '   ', '   ', 'command.correct_history_entry.failed'],
  ['an error object', new Error('broken pipe'), 'broken pipe', 'command.correct_history_entry.failed'],
  ['an error object with a code', errorWithCode, 'disk full', 'io.full'],
  ['an object with a message and a code', { message: ' Busy now ', code: 'busy' }, ' Busy now ', 'busy'],
  ['an object with a blank message', { message: '   ' }, DEFAULT_COMMAND_ERROR_MESSAGE, 'command.correct_history_entry.failed'],
  ['an object with a blank code', { message: 'x', code: '  ' }, 'x', 'command.correct_history_entry.failed'],
  ['an object whose message is not text', { message: 42, code: 7 }, DEFAULT_COMMAND_ERROR_MESSAGE, 'command.correct_history_entry.failed'],
  ['null', null, DEFAULT_COMMAND_ERROR_MESSAGE, 'command.correct_history_entry.failed'],
  ['a number', 404, DEFAULT_COMMAND_ERROR_MESSAGE, 'command.correct_history_entry.failed'],
];

describe('AppCommandError', () => {
  it.each(rejections)('from %s', (_, raw, message, code) => {
    const error = toAppCommandError('correct_history_entry', raw);
    expect(error).toBeInstanceOf(AppCommandError);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('AppCommandError');
    expect(error.message).toBe(message);
    expect(error.code).toBe(code);
    expect(error.command).toBe('correct_history_entry');
    expect(error.raw).toBe(raw);
  });

  it('is never wrapped twice', () => {
    const first = toAppCommandError('save_settings', 'no');
    expect(toAppCommandError('load_setup_snapshot', first)).toBe(first);
  });
});

describe('invokeCommand', () => {
  it('resolves with the result unchanged', async () => {
    const result = { settings: { displayName: 'Ada' }, history: [] };
    installFakeBridge({ load_setup_snapshot: { ok: result } });
    await expect(invokeCommand('load_setup_snapshot')).resolves.toEqual(result);
  });

  it('turns the back end\'s sentence into an AppCommandError', async () => {
    installFakeBridge({ correct_history_entry: { err: 'Corrected transcript cannot be empty.' } });
    const failure = invokeCommand('correct_history_entry', { entryId: 'a', correctedText: '' });
    await expect(failure).rejects.toMatchObject({
      name: 'AppCommandError',
      message: 'Corrected transcript cannot be empty.',
      code: 'command.correct_history_entry.failed',
      command: 'correct_history_entry',
      raw: 'Corrected transcript cannot be empty.',
    });
  });

  it('rejects with an AppCommandError when the back end cannot be reached', async () => {
    const failure = invokeCommand('load_setup_snapshot');
    await expect(failure).rejects.toBeInstanceOf(AppCommandError);
    await expect(failure).rejects.toMatchObject({
      message: BRIDGE_MISSING_MESSAGE,
      code: 'command.load_setup_snapshot.failed',
    });
  });

  it('passes a rejection that already is an AppCommandError through as the same object', async () => {
    const original = new AppCommandError('x', 'm', 'c', 'raw');
    installFakeBridge({ x: { err: original } });
    await expect(invokeCommand('x')).rejects.toBe(original);
  });
});
