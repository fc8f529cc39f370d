// The version buttons of the main window and of the settings window's rail: the program's
// version and the update client's state; pressing one checks for an update or installs it.
import '@/styles/update.css';
import { Sparkles } from 'lucide-react';
import { LoaderCircle, TriangleAlert } from '@/lib/icons';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { APP_VERSION } from '@/main/shell/loading-view';
import { canInstallReadyFor, describeUpdateState, type UpdateIcon } from './update-client';
import { pressUpdateButton, useUpdateState } from './update-store';

function StatusIcon({ icon }: { icon: UpdateIcon }) {
  if (icon === 'spinner') return <LoaderCircle className="app-version-status-icon animate-spin" aria-hidden="true" />;
  if (icon === 'ready') return <Sparkles className="app-version-status-icon" aria-hidden="true" />;
  if (icon === 'error') return <TriangleAlert className="app-version-status-icon" aria-hidden="true" />;
  return null;
}

/** `className` is the button's own class: `app-shell-version` or `settings-rail-version`. */
export function VersionButton({ className }: { className: 'app-shell-version' | 'settings-rail-version' }) {
  const controller = useLoadedWorkspace().snapshot.controller;
  const canInstallReady = canInstallReadyFor(controller);
  const state = useUpdateState();
  const description = describeUpdateState(state, APP_VERSION, canInstallReady);
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <button
          type="button"
          className={cn(className, (description.highlight || description.error) && 'outdated')}
          aria-label={description.ariaLabel}
          data-phase={state.phase}
          onClick={() => void pressUpdateButton(canInstallReady)}
        >
          <span className="app-version-name">Torvel</span>
          <span className="app-version-number">{`v${APP_VERSION}`}</span>
          {description.badge !== null && <span className="app-shell-version-badge">{description.badge}</span>}
          <StatusIcon icon={description.icon} />
        </button>
      </TooltipTrigger>
      <TooltipContent side="top">{description.tooltip}</TooltipContent>
    </Tooltip>
  );
}
