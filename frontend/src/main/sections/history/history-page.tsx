import { useDeferredValue, useEffect, useRef, useState } from 'react';
import { ChevronDown, CircleAlert, FileText, Funnel, Search, Trash2, X } from 'lucide-react';
import { errorText, exportBackupToFile, exportHistoryToFile, invokeCommand, restoreBackupFromFile } from '@/lib/api';
import { Copy } from '@/lib/icons';
import { ActionFailedAlert } from '@/components/shared/action-failed-alert';
import { Field } from '@/components/shared/field';
import { Panel } from '@/components/shared/panel';
import { Tile } from '@/components/shared/tile';
import { Alert, AlertDescription } from '@/components/ui/alert';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu';
import { Input } from '@/components/ui/input';
import { toast } from '@/components/ui/toaster';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { useStoredState } from '@/main/store/stored-state';
import type { HistoryEntry } from '@/main/store/types';
import { ConfirmDialog, useEditTranscriptDialog } from '@/main/transcript/transcript-actions';
import { HistoryCard } from './history-card';
import { filterByDates, filterLocally, processNamesOf } from './history-filter';

export function HistoryPage() {
  const store = useLoadedWorkspace();
  const { snapshot } = store;
  const recent = snapshot.history;
  const historyIssue = (snapshot.dataFileIssues ?? []).find(
    (issue) => issue.kind === 'unavailable' && issue.feature === 'history',
  );
  const limit = Number(snapshot.settings.historyLimit ?? 100);

  const [search, setSearch] = useStoredState('torvel.history.search', '');
  const [app, setApp] = useStoredState('torvel.history.process-filter', 'all');
  const [from, setFrom] = useStoredState('torvel.history.from', '');
  const [to, setTo] = useStoredState('torvel.history.to', '');
  const deferredSearch = useDeferredValue(typeof search === 'string' ? search : '');
  const [results, setResults] = useState<HistoryEntry[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [apps, setApps] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<HistoryEntry | null>(null);
  const [clearing, setClearing] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const appCall = useRef(0);
  const searchCall = useRef(0);

  useEffect(() => {
    const call = ++appCall.current;
    invokeCommand<string[]>('list_history_processes').then(
      (names) => call === appCall.current && setApps(Array.isArray(names) ? names : []),
      () => call === appCall.current && setApps([]),
    );
  }, [recent.length]);

  useEffect(() => {
    const call = ++searchCall.current;
    const query = deferredSearch.trim();
    if (query === '' && app === 'all') {
      setResults(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const args: Record<string, unknown> = { query, maxHistory: limit };
    if (app !== 'all') args.appFilter = app;
    invokeCommand<HistoryEntry[]>('search_history', args).then(
      (found) => {
        if (call !== searchCall.current) return;
        setResults(found);
        setSearching(false);
      },
      (reason) => {
        if (call !== searchCall.current) return;
        setResults(null);
        setNotice(errorText(reason));
        setSearching(false);
      },
    );
  }, [deferredSearch, app, limit]);

  const editor = useEditTranscriptDialog({
    onValidationError: setNotice,
    onSaved: (entry, corrected) =>
      setResults((old) => old?.map((item) => (item.id === entry.id ? { ...item, text: corrected } : item)) ?? null),
  });

  const base = results ?? filterLocally(recent, deferredSearch, app);
  const shown = filterByDates(base, from, to);
  const appChoices = apps.length > 0 ? apps : processNamesOf(recent);

  const copyLatest = async () => {
    const first = shown[0];
    if (!first) {
      setNotice('No visible history entry to copy.');
      return;
    }
    try {
      await navigator.clipboard.writeText(first.text);
      setNotice(`Copied latest entry from ${first.processName || 'Unknown app'}.`);
    } catch {
      setNotice('Clipboard copy is unavailable in this environment.');
    }
  };

  const exportAs = async (format: 'json' | 'csv') => {
    try {
      const written = await exportHistoryToFile(format, shown);
      if (written === null) return;
      toast.success(`Exported ${written} history ${written === 1 ? 'entry' : 'entries'}`);
    } catch (reason) {
      toast.error(errorText(reason) || 'History export failed');
    }
  };

  const backUp = async (includeHistory: boolean) => {
    try {
      if (!(await exportBackupToFile(includeHistory))) return;
      toast.success(includeHistory ? 'Full Torvel backup saved' : 'Torvel backup saved');
    } catch (reason) {
      toast.error(errorText(reason) || 'Backup failed');
    }
  };

  const restore = async () => {
    try {
      const restored = await restoreBackupFromFile(true);
      if (restored === null) return;
      setRestoring(false);
      toast.success('Torvel backup restored');
    } catch (reason) {
      toast.error(errorText(reason) || 'Backup restore failed');
    }
  };

  const clearAll = async () => {
    const result = await store.clearHistoryAction();
    setClearing(false);
    if (result) {
      setNotice('History cleared.');
      toast.success('History cleared');
    }
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    const id = deleting.id;
    const result = await store.deleteHistoryEntryAction(id);
    setDeleting(null);
    if (result) {
      setResults((old) => old?.filter((item) => item.id !== id) ?? null);
      toast.success('History entry deleted');
    }
  };

  const count = recent.length;
  return (
    <div className="history-page">
      <Panel
        title="History"
        eyebrow="Search"
        description="Search finalized transcripts by app, domain, content, or timestamp."
        meta={<Badge variant="secondary">{searching ? 'Searching…' : `${shown.length} of ${count}`}</Badge>}
        actions={
          <div className="history-actions">
            <Button variant="secondary" size="sm" onClick={() => void copyLatest()}>
              <Copy />
              Copy latest
            </Button>
            <Button variant="secondary" size="sm" onClick={() => void exportAs('json')}>
              <FileText />
              Export JSON
            </Button>
            <Button variant="secondary" size="sm" onClick={() => void exportAs('csv')}>
              <FileText />
              Export CSV
            </Button>
            <Button
              variant="secondary"
              size="sm"
              className="history-clear"
              disabled={count === 0 || store.isActing}
              onClick={() => setClearing(true)}
            >
              <Trash2 />
              Clear all
            </Button>
          </div>
        }
      >
        <ActionFailedAlert error={store.error} />
        <div className="history-search-row">
          <div className="history-search">
            <Search className="history-search-icon" />
            <Input
              value={search}
              placeholder="Search text, app, site, or timestamp"
              aria-label="Search history"
              onChange={(event) => setSearch(event.target.value)}
            />
            {search !== '' && (
              <Button variant="ghost" size="icon-xs" aria-label="Clear search" onClick={() => setSearch('')}>
                <X />
              </Button>
            )}
          </div>
          {appChoices.length > 0 && (
            <DropdownMenu>
              <DropdownMenuTrigger asChild>
                <Button variant="secondary" size="sm" className="history-app-filter">
                  <Funnel />
                  {app === 'all' ? 'All apps' : app}
                  <ChevronDown />
                </Button>
              </DropdownMenuTrigger>
              <DropdownMenuContent align="end">
                <DropdownMenuRadioGroup value={app === 'all' ? '\u0000all' : `=${app}`}
                  onValueChange={(value) => setApp(value === '\u0000all' ? 'all' : value.slice(1))}>
                  <DropdownMenuRadioItem value={'\u0000all'}>All apps</DropdownMenuRadioItem>
                  <DropdownMenuSeparator />
                  {appChoices.map((name) => (
                    <DropdownMenuRadioItem key={name} value={`=${name}`}>
                      {name}
                    </DropdownMenuRadioItem>
                  ))}
                </DropdownMenuRadioGroup>
              </DropdownMenuContent>
            </DropdownMenu>
          )}
        </div>
        <div className="history-dates">
          <Field label="From date" controlId="history-from">
            <Input id="history-from" type="date" value={from} onChange={(event) => setFrom(event.target.value)} />
          </Field>
          <Field label="To date" controlId="history-to">
            <Input id="history-to" type="date" value={to} onChange={(event) => setTo(event.target.value)} />
          </Field>
        </div>
        {notice && (
          <Alert className="history-notice">
            <CircleAlert />
            <AlertDescription>{notice}</AlertDescription>
          </Alert>
        )}
        {searching && <p className="history-searching">Searching history…</p>}
        {shown.length === 0 ? (
          <p className="history-empty">{historyIssue ? `History is unavailable. ${historyIssue.reason} ${historyIssue.advice}` : 'No matching history entries.'}</p>
        ) : (
          <div className="history-list">
            {shown.map((entry) => (
              <HistoryCard key={entry.id} entry={entry} onEdit={() => editor.open(entry)} onDelete={() => setDeleting(entry)} />
            ))}
          </div>
        )}
      </Panel>
      <Panel
        title="Storage"
        eyebrow="Files"
        description="Torvel keeps finalized dictations on disk so you can find and reuse them later."
        meta={<Badge variant="secondary">{`Latest: ${recent[0]?.processName ?? 'None yet'}`}</Badge>}
      >
        <div className="history-tiles">
          <Tile label="History path" value={snapshot.dataPaths.historyPath} wrap />
          <Tile label="App folder" value={snapshot.dataPaths.rootDirectory} wrap />
          <Tile label="Visible entries" value={String(count)} />
        </div>
        <div className="history-backup">
          <Button variant="secondary" size="sm" onClick={() => void backUp(false)}>
            Back up settings
          </Button>
          <Button variant="secondary" size="sm" onClick={() => void backUp(true)}>
            Back up with history
          </Button>
          <Button variant="secondary" size="sm" onClick={() => setRestoring(true)}>
            Restore backup
          </Button>
        </div>
      </Panel>
      {editor.dialog}
      <ConfirmDialog
        open={deleting !== null}
        title="Delete this history entry?"
        description="This removes the saved transcript from local history. Lifetime usage statistics are retained."
        confirmLabel="Delete entry"
        disabled={store.isActing}
        onOpenChange={(open) => !open && setDeleting(null)}
        onConfirm={() => void confirmDelete()}
      />
      <ConfirmDialog
        open={clearing}
        title="Clear all history?"
        description={`This will remove ${count} saved ${count === 1 ? 'entry' : 'entries'} from Torvel history on disk.`}
        confirmLabel="Clear history"
        disabled={store.isActing}
        onOpenChange={setClearing}
        onConfirm={() => void clearAll()}
      />
      <ConfirmDialog
        open={restoring}
        title="Restore a Torvel backup?"
        description="Settings, dictionary, phrases, and Recipes will be replaced. If the backup contains history, it will replace local history. API keys are never included."
        confirmLabel="Choose backup"
        onOpenChange={setRestoring}
        onConfirm={() => void restore()}
      />
    </div>
  );
}
