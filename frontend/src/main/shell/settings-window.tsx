// The dialog that holds the settings window; the shell chooses the tab.
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import { isSettingsTab, type SettingsTabId } from '@/main/settings/settings-rules';
import { SettingsView } from '@/main/settings/settings-view';

export function SettingsWindow({
  open,
  onOpenChange,
  tab,
  onTabChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tab: string;
  onTabChange: (tab: SettingsTabId) => void;
}) {
  const shown: SettingsTabId = isSettingsTab(tab) ? tab : 'engine';
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="settings-dialog" data-tab={shown}>
        <DialogTitle className="sr-only">Settings</DialogTitle>
        <DialogDescription className="sr-only">Torvel settings</DialogDescription>
        <SettingsView tab={shown} onTabChange={onTabChange} />
      </DialogContent>
    </Dialog>
  );
}
