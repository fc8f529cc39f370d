// Desktop notifications through the framework's notification service; permission is settled
// once per page life.
import { invokeCommand } from '@/lib/api';

let permission: Promise<boolean> | null = null;

function webViewPermission(): NotificationPermission {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission;
}

async function askPermission(): Promise<boolean> {
  try {
    const webView = webViewPermission();
    const granted =
      webView === 'default'
        ? (await invokeCommand<boolean>('plugin:notification|is_permission_granted')) === true
        : webView === 'granted';
    if (granted) return true;
    return (await invokeCommand<string>('plugin:notification|request_permission')) === 'granted';
  } catch {
    return false;
  }
}

export function resetNotificationPermissionForTests(): void {
  permission = null;
}

export async function notifyDesktop(
  title: string,
  body: string,
  group?: string,
  silent = false,
  whenAppHidden = false,
): Promise<void> {
  if (whenAppHidden && document.visibilityState === 'visible') return;
  permission ??= askPermission();
  if (!(await permission)) return;
  try {
    await invokeCommand('plugin:notification|notify', { title, body, group: group ?? 'torvel', silent });
  } catch {
    // A notification the desktop refuses is not worth an error in the window.
  }
}
