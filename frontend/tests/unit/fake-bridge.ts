// A stand-in for the shell's half of the bridge: records every call and answers it from a table.
import type { TorvelGlobal } from '@/lib/bridge';

export type Answer = { ok: unknown } | { err: unknown } | 'never';
export type Answers = Record<string, Answer | ((args: Record<string, unknown>) => Answer)>;

export interface SentCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

type Host = typeof globalThis & {
  __TORVEL__?: TorvelGlobal;
  webkit?: { messageHandlers?: { torvel?: { postMessage(message: string): void } } };
};

const host = globalThis as Host;

export function torvelGlobal(): TorvelGlobal {
  if (!host.__TORVEL__) throw new Error('the bridge module is not loaded');
  return host.__TORVEL__;
}

export function installFakeBridge(answers: Answers = {}) {
  const sent: SentCall[] = [];
  host.webkit = {
    messageHandlers: {
      torvel: {
        postMessage(message: string) {
          const call = JSON.parse(message) as SentCall;
          sent.push(call);
          const entry = answers[call.cmd];
          const answer: Answer =
            typeof entry === 'function'
              ? entry(call.args)
              : (entry ?? { err: `command ${call.cmd} is not handled` });
          if (answer === 'never') return;
          queueMicrotask(() => {
            if ('ok' in answer) torvelGlobal().resolve(call.id, answer.ok);
            else torvelGlobal().reject(call.id, answer.err);
          });
        },
      },
    },
  };
  return {
    sent,
    commands: () => sent.map((call) => call.cmd),
    emit: (event: string, payload: unknown) => torvelGlobal().emit(event, payload),
  };
}

export function removeFakeBridge(): void {
  delete host.webkit;
}
