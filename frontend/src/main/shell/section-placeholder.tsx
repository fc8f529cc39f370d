// PLACEHOLDER: the dictionary, phrases, recipes and De-Torvel pages are built separately; each
// replaces its entry in `sectionPages` (workspace-shell.tsx) with its own page component.
import { SettingsEmptyState } from '@/components/shared/settings-empty-state';
import { sectionOf, type SectionId } from './sections';

export function SectionPlaceholder({ section }: { section: SectionId }) {
  const info = sectionOf(section);
  return (
    <div className="content-grid-placeholder" data-placeholder={section}>
      <SettingsEmptyState icon={info.icon} title={info.label} description="This section is not available yet." />
    </div>
  );
}
