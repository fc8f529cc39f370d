// The desktop program's updater, reached through the framework functions "plugin:updater|..."
// and the restart of "plugin:process|restart".
import { invokeCommand } from '@/lib/api';
import { listen } from '@/lib/bridge';
import type { UpdateDownloadEvent, UpdateHandle } from './update-client';

/** Download progress, sent to the window that asked for the download. */
export const UPDATER_DOWNLOAD_EVENT = 'torvel://updater-download';

interface CheckAnswer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

interface DownloadMessage {
  rid: number;
  event: string;
  data?: { contentLength?: number | null; chunkLength?: number };
}

function downloadEvent(message: DownloadMessage): UpdateDownloadEvent | null {
  switch (message.event) {
    case 'Started':
      return { event: 'Started', data: { contentLength: message.data?.contentLength ?? null } };
    case 'Progress':
      return { event: 'Progress', data: { chunkLength: Number(message.data?.chunkLength ?? 0) } };
    case 'Finished':
      return { event: 'Finished' };
    default:
      return null;
  }
}

function handleFor(answer: CheckAnswer): UpdateHandle {
  const { rid } = answer;
  return {
    currentVersion: answer.currentVersion,
    version: answer.version,
    date: answer.date,
    body: answer.body,
    async download(onEvent, options) {
      const unlisten = await listen<DownloadMessage>(UPDATER_DOWNLOAD_EVENT, (envelope) => {
        const message = envelope.payload;
        if (message?.rid !== rid) return;
        const event = downloadEvent(message);
        if (event) onEvent(event);
      });
      try {
        await invokeCommand('plugin:updater|download', { rid, timeout: options.timeout });
      } finally {
        unlisten();
      }
    },
    install: () => invokeCommand<void>('plugin:updater|install', { rid }),
    close: () => invokeCommand<void>('plugin:updater|close', { rid }),
  };
}

/** Asks the feed for a newer release; nothing when none is offered. */
export async function checkForUpdate(options: { timeout: number }): Promise<UpdateHandle | null> {
  const answer = await invokeCommand<CheckAnswer | null>('plugin:updater|check', { timeout: options.timeout });
  return answer ? handleFor(answer) : null;
}

/** Ends the program and starts it again (the installed version). */
export function relaunch(): Promise<void> {
  return invokeCommand<void>('plugin:process|restart');
}
