// Desktop notifications through the web view; permission is settled once per page life.
let permission: Promise<boolean> | null = null;

async function askPermission(): Promise<boolean> {
  try {
    if (typeof Notification === 'undefined') return false;
    if (Notification.permission === 'granted') return true;
    if (Notification.permission === 'denied') return false;
    return (await Notification.requestPermission()) === 'granted';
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
    new Notification(title, { body, tag: group ?? 'torvel', silent });
  } catch {
    // A notification the web view refuses is not worth an error in the window.
  }
}
