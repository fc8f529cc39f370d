import type { SetupSnapshot } from '@/main/store/types';

export function isCloudEngine(engine: string): boolean {
  const lower = engine.toLowerCase();
  return lower === 'elvar' || lower === 'el_var';
}

/** Setup is required when health fails, no local model is installed, or the controller says so. */
export function isSetupRequired(snapshot: SetupSnapshot): boolean {
  if (snapshot.health.errors.length > 0) return true;
  if (snapshot.controller.state === 'SetupRequired') return true;
  const anyInstalled = snapshot.models.presets.some((preset) => preset.installed);
  return !isCloudEngine(String(snapshot.settings.transcriptionEngine ?? '')) && !anyInstalled;
}

/** The shell's model for the wizard: the recommended preset, else the first. */
export function defaultWizardModel(snapshot: SetupSnapshot): string | null {
  const presets = snapshot.models.presets;
  return (presets.find((preset) => preset.recommended) ?? presets[0])?.id ?? null;
}
