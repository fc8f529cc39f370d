import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/source-serif-4/opsz.css';
import '@fontsource-variable/source-serif-4/opsz-italic.css';
import '@/styles/main.css';
import '@/styles/main-window.css';
import '@/styles/sections.css';
import '@/styles/settings.css';
import '@/styles/settings-devices.css';
import '@/styles/settings-tabs.css';
import { mountPage } from '@/lib/api';
import { Toaster } from '@/components/ui/toaster';
import { TooltipProvider } from '@/components/ui/tooltip';
import { WorkspaceShell } from '@/main/shell/workspace-shell';
import { initTheme } from '@/main/shell/theme';
import { WorkspaceProvider } from '@/main/store/workspace-store';

// The main window: every tooltip opens after 200 ms; the store holds the back end's state for
// the window shell and its sections; the toast list sits bottom-right.
function MainPage() {
  return (
    <TooltipProvider delayDuration={200}>
      <WorkspaceProvider>
        <div className="workspace min-h-screen bg-bg text-bg-ink" data-page="main">
          <WorkspaceShell />
        </div>
        <Toaster />
      </WorkspaceProvider>
    </TooltipProvider>
  );
}

initTheme();
mountPage(<MainPage />);
