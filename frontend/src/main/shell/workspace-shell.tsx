import { useCallback, useEffect, useRef, useState, type ComponentType } from 'react';
import { PanelLeft, Settings } from 'lucide-react';
import { invokeCommand } from '@/lib/api';
import { TorvelIcon } from '@/components/shared/torvel-icon';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { cn } from '@/lib/utils';
import { useLoadedWorkspace, useWorkspaceStore } from '@/main/store/workspace-store';
import { useStoredState } from '@/main/store/stored-state';
import { fieldDiffers } from '@/main/store/snapshot-rules';
import type { AppSettings } from '@/main/store/types';
import { DictionaryPage } from '@/main/sections/dictionary/dictionary-page';
import { HomePage } from '@/main/sections/home/home-page';
import { PhrasesPage } from '@/main/sections/phrases/phrases-page';
import { RecipesPage } from '@/main/sections/recipes/recipes-page';
import { DetorvelPage } from '@/main/sections/detorvel/detorvel-page';
import { pausedSource } from '@/main/sections/detorvel/detorvel-rules';
import { useUpdateScheduler } from '@/main/update/update-store';
import { VersionButton } from '@/main/update/version-button';
import { SetupWizard } from '@/main/wizard/setup-wizard';
import { PriorityBanner } from './banner';
import { DataFileNotices } from './data-file-notices';
import { ElvarConfirmation } from './elvar-confirmation';
import { LoadingView } from './loading-view';
import { detorvelProviderOptions, speechModelOptions, type ElvarModelChoice } from './model-options';
import { DetorvelRuntimeRow } from './detorvel-runtime-row';
import { DetorvelSelector } from './detorvel-selector';
import { SpeechModelPicker } from './model-picker';
import { SectionErrorBoundary } from './section-boundary';
import { SECTIONS, sectionOf, type SectionId } from './sections';
import { SettingsWindow } from './settings-window';
import { defaultWizardModel, isSetupRequired } from './setup-required';
import { TitleBar } from './title-bar';

export const OPEN_SETTINGS_TAB_EVENT = 'torvel-open-settings-tab';

const sectionPages: Record<SectionId, ComponentType> = {
  home: HomePage,
  dictionary: DictionaryPage,
  phrases: PhrasesPage,
  recipes: RecipesPage,
  ai: DetorvelPage,
};

function useNarrowWindow(): boolean {
  const query = '(max-width: 1080px)';
  const [narrow, setNarrow] = useState(() => window.matchMedia(query).matches);
  useEffect(() => {
    const list = window.matchMedia(query);
    const update = () => setNarrow(list.matches);
    list.addEventListener('change', update);
    return () => list.removeEventListener('change', update);
  }, []);
  return narrow;
}

/** The main window: the loading view until the first snapshot, then the full shell. */
export function WorkspaceShell() {
  const { snapshot } = useWorkspaceStore();
  return snapshot ? <LoadedShell /> : <LoadingView />;
}

function LoadedShell() {
  const store = useLoadedWorkspace();
  const { snapshot, draft } = store;
  const [section, setSection] = useState<SectionId>('home');
  const [storedCollapsed, setStoredCollapsed] = useStoredState<boolean>('torvel.sidebar-collapsed', false);
  const narrow = useNarrowWindow();
  const collapsed = storedCollapsed === true || narrow;
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsTab, setSettingsTab] = useState('engine');
  const [wizardOpen, setWizardOpen] = useState(false);
  const [wizardModel, setWizardModel] = useState<string | null>(null);
  const [cloudModels, setCloudModels] = useState<ElvarModelChoice[]>([]);
  const [cleanupModels, setCleanupModels] = useState<ElvarModelChoice[]>([]);
  const [scrolled, setScrolled] = useState(false);
  const setupRequired = isSetupRequired(snapshot);
  useUpdateScheduler();

  useEffect(() => {
    let gone = false;
    invokeCommand<{ transcription?: ElvarModelChoice[]; cleanup?: ElvarModelChoice[] }>('load_elvar_models').then(
      (answer) => {
        if (gone) return;
        setCloudModels(Array.isArray(answer?.transcription) ? answer.transcription : []);
        setCleanupModels(Array.isArray(answer?.cleanup) ? answer.cleanup : []);
      },
      () => !gone && setCloudModels([]),
    );
    return () => {
      gone = true;
    };
  }, []);

  // The wizard opens by itself at start-up and whenever setup newly becomes required; the
  // refreshes in between leave a wizard the user closed closed.
  const wasRequired = useRef(false);
  useEffect(() => {
    if (setupRequired && !wasRequired.current) setWizardOpen(true);
    wasRequired.current = setupRequired;
  }, [setupRequired]);

  useEffect(() => {
    if (wizardModel === null) setWizardModel(defaultWizardModel(snapshot));
  }, [snapshot, wizardModel]);

  useEffect(() => {
    const open = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string' && detail !== '') setSettingsTab(detail);
      setSettingsOpen(true);
    };
    window.addEventListener(OPEN_SETTINGS_TAB_EVENT, open);
    return () => window.removeEventListener(OPEN_SETTINGS_TAB_EVENT, open);
  }, []);

  const saveOverlay = useCallback(
    async (choice: Pick<AppSettings, 'overlayAppearance' | 'overlayAlwaysVisible' | 'overlayPosition'>) => {
      store.patchDraft('overlayAppearance', choice.overlayAppearance);
      store.patchDraft('overlayAlwaysVisible', choice.overlayAlwaysVisible);
      store.patchDraft('overlayPosition', choice.overlayPosition);
      await store.saveDraftFields(['overlayAppearance', 'overlayAlwaysVisible', 'overlayPosition']);
    },
    [store],
  );

  const main = useRef<HTMLDivElement>(null);
  const aiOn = snapshot.settings.aiPostProcessing?.enabled === true;
  // On, but waiting for the user to confirm a restored endpoint: nothing is cleaned up yet.
  const aiPaused = aiOn && snapshot.settings.aiPostProcessing !== undefined && pausedSource(snapshot.detorvel, snapshot.settings.aiPostProcessing) !== null;
  const aiUnsaved =
    section !== 'ai' &&
    (fieldDiffers(draft.aiPostProcessing, snapshot.settings.aiPostProcessing) ||
      fieldDiffers(draft.writingStyles, snapshot.settings.writingStyles));
  const info = sectionOf(section);
  const Page = sectionPages[info.id];
  const displayName = String(draft.displayName ?? '').trim();
  const options = speechModelOptions(snapshot, cloudModels);
  const toggleTip = narrow
    ? 'Sidebar collapses automatically on narrow windows'
    : collapsed
      ? 'Show sidebar'
      : 'Hide sidebar';

  return (
    <>
      <TitleBar />
      <div className={cn('workspace-shell workspace-frame', collapsed && 'sidebar-collapsed')}>
        <aside className="workspace-sidebar">
          <div className="sidebar-head">
            <Tooltip>
              <TooltipTrigger asChild>
                <button
                  type="button"
                  className="sidebar-toggle"
                  aria-label={toggleTip}
                  onClick={() => !narrow && setStoredCollapsed(!collapsed)}
                >
                  <PanelLeft className="size-4" />
                </button>
              </TooltipTrigger>
              <TooltipContent side="bottom">{toggleTip}</TooltipContent>
            </Tooltip>
            <span className="sidebar-brand">
              <TorvelIcon className="sidebar-brand-icon" size={26} />
              {!collapsed && <span className="sidebar-brand-name">Torvel</span>}
            </span>
          </div>
          <nav aria-label="Torvel sections" className="sidebar-nav">
            {SECTIONS.map((item) => {
              const isAi = item.id === 'ai';
              const dot = isAi && aiUnsaved;
              const state = aiPaused ? 'Paused' : aiOn ? 'On' : 'Off';
              const ariaLabel = isAi ? `${item.label}, ${state}${dot ? ', unsaved changes' : ''}` : undefined;
              const tip = isAi ? `${item.label}: ${state}${dot ? ' · unsaved changes' : ''}` : item.label;
              const Icon = item.icon;
              const button = (
                <button
                  key={item.id}
                  type="button"
                  data-section={item.id}
                  className={cn('nav-item', section === item.id && 'active')}
                  aria-current={section === item.id ? 'page' : undefined}
                  aria-label={ariaLabel}
                  title={item.label}
                  onClick={() => setSection(item.id)}
                >
                  <Icon className="size-4 shrink-0" />
                  <span className="nav-label">{item.label}</span>
                  {isAi && <span className={cn('nav-state-badge', aiPaused ? 'paused' : aiOn ? 'on' : 'off')}>{state}</span>}
                  {dot && <span className="nav-unsaved-dot" title="Unsaved changes" />}
                </button>
              );
              if (!collapsed) return button;
              return (
                <Tooltip key={item.id}>
                  <TooltipTrigger asChild>{button}</TooltipTrigger>
                  <TooltipContent side="right">{tip}</TooltipContent>
                </Tooltip>
              );
            })}
          </nav>
          <nav aria-label="Torvel settings" className="sidebar-nav sidebar-nav--secondary">
            <button
              type="button"
              data-section="settings"
              className="nav-item settings-trigger"
              aria-label="Settings"
              title="Settings"
              onClick={() => setSettingsOpen(true)}
            >
              <Settings className="size-4 shrink-0" />
              <span className="nav-label">Settings</span>
            </button>
          </nav>
          <div className={cn('sidebar-footer', collapsed && 'sidebar-collapsed-footer-cluster')}>
            <SpeechModelPicker options={options} collapsed={collapsed} onOpenSetup={() => setWizardOpen(true)} />
            <DetorvelSelector
              options={detorvelProviderOptions(snapshot, cleanupModels)}
              collapsed={collapsed}
              onOpenPage={() => setSection('ai')}
            />
            {!collapsed && <DetorvelRuntimeRow />}
          </div>
        </aside>
        <main className="workspace-main">
          <div
            ref={main}
            className={cn('workspace-main-inner', scrolled && 'is-scrolled')}
            onScroll={(event) => setScrolled(event.currentTarget.scrollTop > 0)}
          >
            <header className={cn('workspace-topbar', section === 'home' && 'home-topbar')}>
              <h1 className="workspace-heading">
                {section === 'home'
                  ? displayName === ''
                    ? 'Welcome back'
                    : `Welcome back, ${displayName}`
                  : section === 'phrases'
                    ? 'Torvel Phrases'
                    : info.label}
              </h1>
              {info.description && <p className="workspace-description">{info.description}</p>}
            </header>
            <PriorityBanner setupRequired={setupRequired} onRunSetup={() => setWizardOpen(true)} />
            <DataFileNotices />
            <ElvarConfirmation />
            {store.error && <p className="notice error">{store.error}</p>}
            <div className="content-grid section-stage" key={section}>
              <SectionErrorBoundary>
                <Page />
              </SectionErrorBoundary>
            </div>
          </div>
          <VersionButton className="app-shell-version" />
        </main>
      </div>
      <SetupWizard
        snapshot={snapshot}
        open={wizardOpen}
        selectedModelId={wizardModel ?? ''}
        isActing={store.isActing}
        isSaving={store.isSaving}
        onOpenChange={setWizardOpen}
        onSelectModel={setWizardModel}
        onSaveDisplayName={(name) => store.saveDraftPatch('displayName', name)}
        onSaveHotkey={(hotkey) => store.saveDraftPatch('hotkey', hotkey)}
        onSaveOverlayPreferences={saveOverlay}
        onInstallModel={(id, useAsDefault, label) => store.installModelAction(id, useAsDefault, label)}
      />
      <SettingsWindow open={settingsOpen} onOpenChange={setSettingsOpen} tab={settingsTab} onTabChange={setSettingsTab} />
    </>
  );
}
