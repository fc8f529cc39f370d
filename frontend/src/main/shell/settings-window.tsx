// PLACEHOLDER for the settings window's own view: until it is built, the window offers the one
// tab this part of the front end provides, the History tab with the history page.
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog';
import { HistoryPage } from '@/main/sections/history/history-page';

export function SettingsWindow({
  open,
  onOpenChange,
  tab,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  tab: string;
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="settings-dialog" data-tab={tab}>
        <DialogTitle className="settings-dialog-title">Settings</DialogTitle>
        <DialogDescription className="sr-only">Torvel settings</DialogDescription>
        <div className="settings-dialog-body">
          {tab === 'history' ? (
            <HistoryPage />
          ) : (
            <p className="settings-dialog-placeholder" data-placeholder="settings">
              This settings tab is not available yet.
            </p>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
