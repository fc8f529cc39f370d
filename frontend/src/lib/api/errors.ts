/** The message of a failed command whose rejection carries no usable text. */
export const DEFAULT_COMMAND_ERROR_MESSAGE = 'Torvel command failed.';

/** The one form in which a failed command reaches page code. */
export class AppCommandError extends Error {
  override readonly name = 'AppCommandError';
  readonly command: string;
  readonly code: string;
  readonly raw: unknown;

  constructor(command: string, message: string, code: string, raw: unknown) {
    super(message);
    this.command = command;
    this.code = code;
    this.raw = raw;
  }
}

function textMember(value: unknown, key: string): string | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const member = (value as Record<string, unknown>)[key];
  if (typeof member !== 'string' || member.trim() === '') return undefined;
  return member;
}

function messageOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  // Text is the back end's own sentence: kept as it is, even when blank.
  if (typeof reason === 'string') return reason;
  return textMember(reason, 'message') ?? DEFAULT_COMMAND_ERROR_MESSAGE;
}

/** Turns whatever a failed command was rejected with into an `AppCommandError`. */
export function toAppCommandError(command: string, reason: unknown): AppCommandError {
  if (reason instanceof AppCommandError) return reason;
  const code = textMember(reason, 'code') ?? `command.${command}.failed`;
  return new AppCommandError(command, messageOf(reason), code, reason);
}

/** The text a page shows for any failure: the error's message, else the value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
