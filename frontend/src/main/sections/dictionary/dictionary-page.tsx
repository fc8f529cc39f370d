import { useState, type FormEvent } from 'react';
import { ArrowRight, BookOpen, Pencil, Plus, Trash2 } from 'lucide-react';
import { ActionFailedAlert } from '@/components/shared/action-failed-alert';
import { Panel } from '@/components/shared/panel';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { Label } from '@/components/ui/label';
import type { UserDictionaryEntry } from '@/main/store/types';
import { ConfirmDialog } from '@/main/transcript/transcript-actions';
import { cn } from '@/lib/utils';
import { DuplicateWarning, EditorInput, FilterField, IconAction, ListEmptyState, LearnedMark } from '../list-parts';
import { withEntryAt } from '../list-rules';
import { entriesOf, useEntryList } from '../use-entry-list';
import { SectionHero } from '../section-hero';
import {
  ENTRY_KINDS,
  duplicateTriggers,
  duplicateWarning,
  filterEntries,
  locateEntry,
  removalLabel,
  sameEntry,
  triggerKey,
  validateEntry,
  type EditorField,
  type EditorTexts,
} from './dictionary-rules';

interface EditorState extends EditorTexts {
  editing: { entry: UserDictionaryEntry; index: number } | null;
  error: { field: EditorField; message: string } | null;
}

export function DictionaryPage() {
  const { store, list, filterText, setFilter, deferred, removal, setRemoval, confirmRemove, save } = useEntryList<UserDictionaryEntry>({
    field: 'userDictionary',
    searchKey: 'torvel.dictionary.search',
    same: sameEntry,
    removedText: 'Dictionary entry removed',
  });
  const [editor, setEditor] = useState<EditorState | null>(null);

  const shown = filterEntries(list, deferred);
  const duplicates = duplicateTriggers(list);
  const warning = duplicateWarning(duplicates);

  const openAdd = () => setEditor({ kind: 'replacement', from: '', to: '', word: '', editing: null, error: null });
  const openEdit = (entry: UserDictionaryEntry, index: number) =>
    setEditor({
      kind: entry.kind,
      from: entry.kind === 'replacement' ? entry.from : '',
      to: entry.kind === 'replacement' ? entry.to : '',
      word: entry.kind === 'vocabulary' ? entry.word : '',
      editing: { entry, index },
      error: null,
    });
  const type = (patch: Partial<EditorTexts>) => setEditor((old) => (old ? { ...old, ...patch, error: null } : old));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!editor || store.isSaving) return;
    const current = entriesOf<UserDictionaryEntry>(store.draft.userDictionary);
    const at = editor.editing ? locateEntry(current, editor.editing.entry, editor.editing.index) : null;
    const index = at === null || at < 0 ? null : at;
    const result = validateEntry(editor, current, index);
    if ('field' in result) {
      setEditor({ ...editor, error: result });
      return;
    }
    await save(withEntryAt(current, index, result.entry));
    setEditor(null);
  };

  const submitLabel = store.isSaving ? 'Applying' : editor?.editing ? 'Update entry' : 'Add entry';
  const fieldError = (field: EditorField) => (editor?.error?.field === field ? editor.error.message : null);

  return (
    <div className="section-page dictionary-page">
      <SectionHero
        eyebrow="Corrections"
        title={
          <>
            Learns how <em>you</em> speak
          </>
        }
        subtitle="Names, jargon and spellings you use, corrected in every transcript from now on."
        beforeLabel="You said"
        beforeText="send to jon about olama tomorrow at six"
        afterLabel="Torvel wrote"
        after={['send to ', { mark: 'John' }, ' about ', { mark: 'Ollama' }, ' tomorrow at six']}
      />
      <Panel
        title="Personal Dictionary"
        eyebrow="Corrections"
        description="Teach Torvel names, terms, abbreviations, and preferred spellings. Manual entries and learned corrections are applied after transcription."
        meta={<Badge variant="secondary" className="entry-count">{`${shown.length} of ${list.length}`}</Badge>}
        actions={
          <Button size="sm" onClick={openAdd}>
            <Plus /> Add entry
          </Button>
        }
      >
        <ActionFailedAlert error={store.error} />
        <DuplicateWarning title="Duplicate replacement triggers" text={warning} />
        <FilterField value={filterText} placeholder="Filter dictionary" onChange={setFilter} />
        {shown.length === 0 ? (
          <ListEmptyState icon={BookOpen} empty={list.length === 0} emptyTitle="No dictionary entries yet" emptyText="Add a replacement or vocabulary word so Torvel gets your terms right." noMatchTitle="No entries match" />
        ) : (
          <div className="phrase-entry-table dictionary-entry-table" role="list">
            {shown.map(({ entry, index }) => (
              <div className="phrase-entry-row" role="listitem" key={index}>
                {entry.kind === 'replacement' ? (
                  <>
                    <span className={cn('phrase-entry-source', duplicates.includes(triggerKey(entry.from)) && 'duplicate')}>{entry.from}</span>
                    <ArrowRight className="phrase-entry-arrow" aria-hidden="true" />
                    <span className="phrase-entry-target">
                      {entry.to}
                      {entry.aiLearned && <LearnedMark />}
                    </span>
                  </>
                ) : (
                  <span className="dictionary-vocabulary-cell">
                    {entry.word}
                    {entry.aiLearned && <LearnedMark />}
                  </span>
                )}
                <span className="phrase-entry-actions">
                  <IconAction label="Edit entry" tip="Edit" onClick={() => openEdit(entry, index)}>
                    <Pencil />
                  </IconAction>
                  <IconAction label="Remove entry" tip="Remove" onClick={() => setRemoval({ entry, index, before: list.slice() })}>
                    <Trash2 />
                  </IconAction>
                </span>
              </div>
            ))}
          </div>
        )}
      </Panel>

      <Dialog open={editor !== null} onOpenChange={(open) => !open && setEditor(null)}>
        <DialogContent className="entry-editor">
          <DialogHeader>
            <DialogTitle>{editor?.editing ? 'Edit dictionary entry' : 'Add dictionary entry'}</DialogTitle>
            <DialogDescription>Add a replacement rule or a vocabulary word Torvel should remember.</DialogDescription>
          </DialogHeader>
          {editor && (
            <form noValidate onSubmit={(event) => void submit(event)} className="entry-editor-form">
              <div className="field">
                <Label>Type</Label>
                <div id="dictionary-editor-kind" role="radiogroup" aria-label="Dictionary entry type" className="kind-cards">
                  {ENTRY_KINDS.map((kind) => (
                    <button
                      type="button"
                      role="radio"
                      key={kind.value}
                      aria-checked={editor.kind === kind.value}
                      className={cn('kind-card', editor.kind === kind.value && 'kind-card--checked')}
                      onClick={() => type({ kind: kind.value })}
                    >
                      <strong>{kind.label}</strong>
                      <span>{kind.description}</span>
                    </button>
                  ))}
                </div>
              </div>
              {editor.kind === 'vocabulary' ? (
                <EditorInput id="dictionary-editor-word" label="Word" placeholder="Kubernetes, Acme Q4, Dr. Rao" value={editor.word} error={fieldError('word')} autoFocus onChange={(word) => type({ word })} />
              ) : (
                <div className="entry-editor-pair">
                  <EditorInput id="dictionary-editor-from" label="From" placeholder="what Torvel hears, e.g. new relic" value={editor.from} error={fieldError('from')} autoFocus onChange={(from) => type({ from })} />
                  <EditorInput id="dictionary-editor-to" label="To" placeholder="what to write, e.g. New Relic" value={editor.to} error={fieldError('to')} onChange={(to) => type({ to })} />
                </div>
              )}
              <DialogFooter>
                <Button type="button" variant="outline" onClick={() => setEditor(null)}>
                  Cancel
                </Button>
                <Button type="submit" disabled={store.isSaving}>
                  {submitLabel}
                </Button>
              </DialogFooter>
            </form>
          )}
        </DialogContent>
      </Dialog>

      <ConfirmDialog
        open={removal !== null}
        title="Remove dictionary entry?"
        description={removal ? `Remove “${removalLabel(removal.entry)}” from the dictionary. You can undo this immediately after removing it.` : ''}
        confirmLabel="Remove entry"
        disabled={store.isSaving}
        onOpenChange={(open) => !open && setRemoval(null)}
        onConfirm={() => void confirmRemove()}
      />
    </div>
  );
}
