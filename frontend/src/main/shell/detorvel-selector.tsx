// The sidebar's De-Torvel selector: whether the clean-up is on and with which model; choosing a
// ready model turns it on with that model in one save.
import type { ReactNode } from 'react';
import { ChevronsUpDown, Cloud, HardDrive } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { detorvelChoice, type DetorvelOption } from './model-options';
import { ProviderIcon } from './provider-icon';
import '@/styles/sidebar-detorvel.css';

export function selectorText(enabled: boolean, active: DetorvelOption | undefined): string {
  if (!enabled) return 'Off';
  return active?.label ?? 'Choose LLM';
}

export function DetorvelSelector({
  options,
  collapsed,
  onOpenPage,
}: {
  options: DetorvelOption[];
  collapsed: boolean;
  onOpenPage: () => void;
}) {
  const store = useLoadedWorkspace();
  const enabled = store.snapshot.settings.aiPostProcessing?.enabled === true;
  const active = options.find((option) => option.active);
  const text = selectorText(enabled, active);
  const provider = active?.provider ?? 'local';
  const enabledWord = enabled ? 'enabled' : 'not enabled';

  const choose = (option: DetorvelOption) => {
    if (option.active && !option.disabled && enabled) return;
    if (option.disabled) {
      onOpenPage();
      return;
    }
    void store.saveDraftPatch('aiPostProcessing', detorvelChoice(store.snapshot, option));
  };

  const local = options.filter((option) => !option.cloud);
  const cloud = options.filter((option) => option.cloud);
  const menu = (
    <DropdownMenuContent
      side={collapsed ? 'right' : 'top'}
      sideOffset={collapsed ? 10 : 8}
      align="start"
      className="sidebar-model-menu sidebar-llm-menu"
    >
      <div className="sidebar-model-picker">
        <MenuGroup icon={<HardDrive className="size-3.5" />} title="Local" detail="Runs on this device or an Ollama host" />
        {local.map((option) => (
          <OptionItem key={option.value} option={option} onSelect={() => choose(option)} />
        ))}
        <MenuGroup icon={<Cloud className="size-3.5" />} title="Cloud" detail="Elvar or bring your own key" />
        {cloud.map((option) => (
          <OptionItem key={option.value} option={option} onSelect={() => choose(option)} />
        ))}
      </div>
    </DropdownMenuContent>
  );

  if (collapsed) {
    const label = enabled ? `De-Torvel: ${text}` : 'De-Torvel is off';
    return (
      <DropdownMenu>
        <Tooltip>
          <TooltipTrigger asChild>
            <DropdownMenuTrigger asChild>
              <button
                type="button"
                className={cn('sidebar-compact-control sidebar-compact-control--llm', !enabled && 'off')}
                aria-label={label}
                disabled={store.isSaving}
              >
                <ProviderIcon provider={provider} className="size-4" />
                <span className={cn('sidebar-compact-control-dot', enabled ? 'is-on' : 'is-off')} aria-hidden="true" />
              </button>
            </DropdownMenuTrigger>
          </TooltipTrigger>
          <TooltipContent side="right">{`De-Torvel: ${text}`}</TooltipContent>
        </Tooltip>
        {menu}
      </DropdownMenu>
    );
  }

  return (
    <div className="sidebar-footer-row sidebar-llm-selector-row">
      <Tooltip>
        <TooltipTrigger asChild>
          <span
            className={cn('sidebar-footer-dot sidebar-detorvel-dot', enabled ? 'on' : 'off')}
            role="status"
            aria-label={`De-Torvel ${enabledWord}`}
          />
        </TooltipTrigger>
        <TooltipContent side="top">{`De-Torvel ${enabledWord}`}</TooltipContent>
      </Tooltip>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <button
            type="button"
            className={cn('sidebar-model-trigger sidebar-llm-trigger', !enabled && 'off')}
            aria-label={enabled ? 'Select De-Torvel LLM' : 'De-Torvel is off. Select De-Torvel LLM'}
            disabled={store.isSaving}
          >
            <ProviderIcon provider={provider} className="size-4 shrink-0" />
            <span className="sidebar-model-copy">
              <span className="sidebar-model-kicker">De-Torvel LLM</span>
              <span className="sidebar-model-label">{text}</span>
            </span>
            <ChevronsUpDown className="size-4 shrink-0 opacity-60" />
          </button>
        </DropdownMenuTrigger>
        {menu}
      </DropdownMenu>
    </div>
  );
}

function MenuGroup({ icon, title, detail }: { icon: ReactNode; title: string; detail: string }) {
  return (
    <div className="sidebar-model-group">
      <p className="sidebar-model-group-title">
        {icon}
        {title}
      </p>
      <p className="sidebar-model-group-detail">{detail}</p>
    </div>
  );
}

function OptionItem({ option, onSelect }: { option: DetorvelOption; onSelect: () => void }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <DropdownMenuItem
          className={cn('sidebar-model-item sidebar-llm-item', option.active && 'selected', option.disabled && 'disabled')}
          onSelect={onSelect}
        >
          <ProviderIcon provider={option.provider} className="size-4" />
          <span className="sidebar-model-item-copy">
            <span className="sidebar-model-item-label">{option.label}</span>
            <span className="sidebar-model-item-name">{option.modelName}</span>
          </span>
          <Badge variant={option.badge === 'Elvar' ? 'default' : 'secondary'} className={cn(option.badge === 'Elvar' && 'sidebar-llm-badge--elvar')}>
            {option.badge}
          </Badge>
          <span className={cn('sidebar-model-radio', option.active && 'checked')} aria-hidden />
        </DropdownMenuItem>
      </TooltipTrigger>
      <TooltipContent side="right">{`${option.detail} · ${option.modelName}`}</TooltipContent>
    </Tooltip>
  );
}
