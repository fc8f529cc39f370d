import type { ModelPreset } from '@/main/store/types';

export const WIZARD_STEPS = ['welcome', 'model', 'microphone', 'hotkey', 'overlay', 'done'] as const;
export type WizardStep = (typeof WIZARD_STEPS)[number];

/** The recommended preset, else the first Parakeet one, else the first. */
export function wizardModel(presets: ModelPreset[]): ModelPreset | null {
  return (
    presets.find((preset) => preset.recommended) ??
    presets.find((preset) => preset.engine.toLowerCase() === 'parakeet') ??
    presets[0] ??
    null
  );
}

/** The bar's width in per cent; a running download fills the model step's share. */
export function progressWidth(step: WizardStep, downloadPercent: number | null): number {
  const index = WIZARD_STEPS.indexOf(step);
  const fraction = downloadPercent !== null && step === 'model' ? (1 + downloadPercent / 100) / 6 : (index + 1) / 6;
  return Math.min(100, Math.max(0, Math.round(fraction * 100)));
}
