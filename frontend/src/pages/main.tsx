import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/source-serif-4/opsz.css';
import '@fontsource-variable/source-serif-4/opsz-italic.css';
import '@/styles/main.css';
import { mountPage } from '@/lib/api';
import { Toaster } from '@/components/ui/toaster';
import { TooltipProvider } from '@/components/ui/tooltip';

// The main window: every tooltip opens after 200 ms; the toast list sits bottom-right. The
// window shell and its sections render inside the workspace element.
function MainPage() {
  return (
    <TooltipProvider delayDuration={200}>
      <div className="workspace min-h-screen bg-bg text-bg-ink" data-page="main" />
      <Toaster />
    </TooltipProvider>
  );
}

mountPage(<MainPage />);
