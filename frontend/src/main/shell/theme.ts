// The colour theme of the main page: stored choice, resolution and application.
export type ThemePreference = 'light' | 'dark' | 'system';
export type ResolvedTheme = 'light' | 'dark';

const KEY = 'torvel.theme';
const listeners = new Set<(choice: ThemePreference, resolved: ResolvedTheme) => void>();
let installed = false;

function isChoice(value: unknown): value is ThemePreference {
  return value === 'light' || value === 'dark' || value === 'system';
}

export function getThemePreference(): ThemePreference {
  try {
    const stored = window.localStorage.getItem(KEY);
    return isChoice(stored) ? stored : 'light';
  } catch {
    return 'light';
  }
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

export function getResolvedTheme(choice: ThemePreference = getThemePreference()): ResolvedTheme {
  if (choice === 'system') return prefersDark() ? 'dark' : 'light';
  return choice;
}

function applyTheme(): void {
  const choice = getThemePreference();
  const resolved = getResolvedTheme(choice);
  const root = document.documentElement;
  root.classList.toggle('dark', resolved === 'dark');
  root.setAttribute('data-theme', resolved);
  for (const listener of listeners) listener(choice, resolved);
}

export function setThemePreference(choice: ThemePreference): void {
  try {
    window.localStorage.setItem(KEY, choice);
  } catch {
    // The choice still applies to this page.
  }
  applyTheme();
}

export function subscribeTheme(listener: (choice: ThemePreference, resolved: ResolvedTheme) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function initTheme(): void {
  applyTheme();
  if (installed) return;
  installed = true;
  if (typeof window.matchMedia === 'function') {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
      if (getThemePreference() === 'system') applyTheme();
    });
  }
  window.addEventListener('storage', (event) => {
    if (event.key === KEY) applyTheme();
  });
}
