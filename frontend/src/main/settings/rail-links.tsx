// The rail's links to the product's feedback board and public roadmap, opened in the browser.
import { Map as MapIcon, MessageSquare, type LucideIcon } from 'lucide-react';
import { errorText, openExternalUrl } from '@/lib/api';
import { toast } from '@/components/ui/toaster';

// Fixed addresses on the product's own site; the rail opens nothing else.
export const RAIL_LINKS: ReadonlyArray<{ label: string; url: string; icon: LucideIcon }> = [
  { label: 'Feedback', url: 'https://torvel.app/feedback', icon: MessageSquare },
  { label: 'Roadmap', url: 'https://torvel.app/roadmap', icon: MapIcon },
];

async function follow(url: string) {
  try {
    await openExternalUrl(url);
  } catch (error) {
    toast.error(errorText(error));
  }
}

export function RailLinks() {
  return (
    <div className="settings-rail-links">
      {RAIL_LINKS.map(({ label, url, icon: Icon }) => (
        <button key={label} type="button" className="settings-rail-link" onClick={() => void follow(url)}>
          <Icon size={14} aria-hidden="true" />
          <span>{label}</span>
        </button>
      ))}
    </div>
  );
}
