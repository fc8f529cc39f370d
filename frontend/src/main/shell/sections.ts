import { BookCheck, ChefHat, House, Keyboard, WandSparkles, type LucideIcon } from 'lucide-react';

export type SectionId = 'home' | 'dictionary' | 'phrases' | 'recipes' | 'ai';

export interface SectionInfo {
  id: SectionId;
  label: string;
  description: string | null;
  icon: LucideIcon;
}

export const SECTIONS: SectionInfo[] = [
  { id: 'home', label: 'Home', description: null, icon: House },
  { id: 'dictionary', label: 'Dictionary', description: 'Replacement pairs for finalised transcripts.', icon: BookCheck },
  { id: 'phrases', label: 'Phrases', description: 'Say a phrase. Insert anything.', icon: Keyboard },
  { id: 'recipes', label: 'Recipes', description: 'Hotkey-driven prompts that transform the current selection.', icon: ChefHat },
  { id: 'ai', label: 'De-Torvel', description: 'Turn messy speech into clear, structured output.', icon: WandSparkles },
];

export function sectionOf(id: string): SectionInfo {
  return SECTIONS.find((section) => section.id === id) ?? SECTIONS[0]!;
}

const STATE_LABELS: Record<string, string> = {
  Idle: 'Ready',
  Listening: 'Listening',
  Processing: 'Processing',
  FocusLost: 'Pending insertion',
  NoMicrophone: 'No microphone',
  NoSpeech: 'No speech detected',
  SetupRequired: 'Setup needed',
  Error: 'Needs attention',
};

export function controllerStateLabel(state: string): string {
  return STATE_LABELS[state] ?? state;
}
