import { ChevronsUpDown, Cloud, CloudAlert, CloudLightning, Download, HardDrive, Monitor } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { cn } from '@/lib/utils';
import { controllerStateLabel } from './sections';
import type { SpeechModelOption } from './model-options';

/** The icon of a cloud speech model, by its preset: one for fast, one for legacy, a cloud otherwise. */
export function CloudIcon({ id, className }: { id: string; className?: string }) {
  const modelId = id.replace(/^elvar:/, '');
  if (modelId === 'fast') return <CloudLightning className={className} />;
  if (modelId === 'legacy') return <CloudAlert className={className} />;
  return <Cloud className={className} />;
}

function OptionIcon({ option, className }: { option: SpeechModelOption | undefined; className?: string }) {
  if (option?.cloud) return <CloudIcon id={option.value} className={className} />;
  return <Monitor className={className} />;
}

export function SpeechModelPicker({
  options,
  collapsed,
  onOpenSetup,
}: {
  options: SpeechModelOption[];
  collapsed: boolean;
  onOpenSetup: () => void;
}) {
  const store = useLoadedWorkspace();
  const state = store.snapshot.controller.state;
  const active = options.find((option) => option.active);
  const label = active?.label ?? 'Select model';

  const choose = (option: SpeechModelOption) => {
    if (option.active) return;
    store.patchDraft('transcriptionEngine', option.engine);
    store.patchDraft('defaultModelPath', option.modelPath);
    void store.saveDraftFields(['transcriptionEngine', 'defaultModelPath']);
  };

  const local = options.filter((option) => !option.cloud);
  const cloud = options.filter((option) => option.cloud);
  const menu = (
    <DropdownMenuContent
      side={collapsed ? 'right' : 'top'}
      sideOffset={collapsed ? 10 : 8}
      align="start"
      className="sidebar-model-menu"
    >
      <div className="sidebar-model-group">
        <p className="sidebar-model-group-title">Local</p>
        <p className="sidebar-model-group-detail">Run models on your device</p>
      </div>
      {local.map((option) => (
        <ModelItem key={option.value} option={option} onSelect={() => choose(option)} />
      ))}
      {cloud.length > 0 && (
        <div className="sidebar-model-group">
          <p className="sidebar-model-group-title">Cloud</p>
          <p className="sidebar-model-group-detail">Use hosted models in the cloud</p>
        </div>
      )}
      {cloud.map((option) => (
        <ModelItem key={option.value} option={option} onSelect={() => choose(option)} />
      ))}
    </DropdownMenuContent>
  );

  if (collapsed) {
    if (options.length === 0) {
      return (
        <Tooltip>
          <TooltipTrigger asChild>
            <button
              type="button"
              className="sidebar-compact-control sidebar-compact-control--model is-empty"
              aria-label="Open setup to install a speech model"
              onClick={onOpenSetup}
            >
              <Download className="size-4" />
            </button>
          </TooltipTrigger>
          <TooltipContent side="right">Install a speech model</TooltipContent>
        </Tooltip>
      );
    }
    return (
      <DropdownMenu>
        <Tooltip>
          <TooltipTrigger asChild>
            <DropdownMenuTrigger asChild>
              <button
                type="button"
                className="sidebar-compact-control sidebar-compact-control--model"
                aria-label={`Speech model: ${label}`}
                disabled={store.isActing}
              >
                <OptionIcon option={active} className="size-4" />
                {active?.cloud && <span className="sidebar-compact-badge">+</span>}
              </button>
            </DropdownMenuTrigger>
          </TooltipTrigger>
          <TooltipContent side="right">{`Speech model: ${label}`}</TooltipContent>
        </Tooltip>
        {menu}
      </DropdownMenu>
    );
  }

  return (
    <div className="sidebar-footer-row">
      <Tooltip>
        <TooltipTrigger asChild>
          <span
            className={cn('sidebar-footer-dot', state === 'Idle' ? 'idle' : 'active')}
            role="status"
            aria-label={`Status: ${state}`}
          />
        </TooltipTrigger>
        <TooltipContent side="top">{controllerStateLabel(state)}</TooltipContent>
      </Tooltip>
      {options.length === 0 ? (
        <span className="sidebar-footer-empty">No model installed</span>
      ) : (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button
              type="button"
              className="sidebar-model-trigger"
              aria-label="Select active speech model"
              disabled={store.isActing}
            >
              <OptionIcon option={active} className="size-4 shrink-0" />
              <span className="sidebar-model-copy">
                <span className="sidebar-model-kicker">Speech model</span>
                <span className="sidebar-model-label">{label}</span>
              </span>
              <ChevronsUpDown className="size-4 shrink-0 opacity-60" />
            </button>
          </DropdownMenuTrigger>
          {menu}
        </DropdownMenu>
      )}
    </div>
  );
}

function ModelItem({ option, onSelect }: { option: SpeechModelOption; onSelect: () => void }) {
  return (
    <DropdownMenuItem
      className={cn('sidebar-model-item', option.active && 'selected')}
      disabled={option.disabled}
      onSelect={onSelect}
    >
      {option.cloud ? <CloudIcon id={option.value} className="size-4" /> : <HardDrive className="size-4" />}
      <span className="sidebar-model-item-copy">
        <span className="sidebar-model-item-label">
          {option.label}
          {option.cloud && <Badge variant="secondary">Elvar</Badge>}
        </span>
        <span className="sidebar-model-item-name">{option.modelName}</span>
      </span>
      <span className={cn('sidebar-model-radio', option.active && 'checked')} aria-hidden />
    </DropdownMenuItem>
  );
}
