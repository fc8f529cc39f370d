import { useState, type FormEvent } from 'react';
import { ArrowRight, Copy, Pencil, Plus, Sparkles, Trash2 } from 'lucide-react';
import type { PhraseEntry } from '@/lib/api/bindings';
import { ActionFailedAlert } from '@/components/shared/action-failed-alert';
import { Panel } from '@/components/shared/panel';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { ConfirmDialog, copyText } from '@/main/transcript/transcript-actions';
import { cn } from '@/lib/utils';
import { DuplicateWarning, EditorInput, EditorTextarea, FilterField, IconAction, ListEmptyState } from '../list-parts';
import { locate, withEntryAt } from '../list-rules';
import { entriesOf, useEntryList } from '../use-entry-list';
import { SectionHero } from '../section-hero';
import {
  duplicatePhrases,
  duplicatePhraseWarning,
  filterPhrases,
  phraseKey,
  phraseLabel,
  samePhrase,
  validatePhrase,
  type PhraseField,
} from './phrase-rules';

interface EditorState {
  phrase: string;
  text: string;
  editing: { entry: PhraseEntry; index: number } | null;
  error: { field: PhraseField; message: string } | null;
}

export function PhrasesPage() {
  const { store, list, filterText, setFilter, deferred, removal, setRemoval, confirmRemove, save } = useEntryList<PhraseEntry>({
    field: 'phrases',
    searchKey: 'torvel.phrases.search',
    same: samePhrase,
    removedText: 'Phrase removed',
  });
  const [editor, setEditor] = useState<EditorState | null>(null);

  const shown = filterPhrases(list, deferred);
  const duplicates = duplicatePhrases(list);
  const warning = duplicatePhraseWarning(duplicates);
  const type = (patch: Partial<Pick<EditorState, 'phrase' | 'text'>>) =>
    setEditor((old) => (old ? { ...old, ...patch, error: null } : old));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!editor || store.isSaving) return;
    const current = entriesOf<PhraseEntry>(store.draft.phrases);
    const at = editor.editing ? locate(current, editor.editing.entry, editor.editing.index, samePhrase) : -1;
    const index = at < 0 ? null : at;
    const result = validatePhrase(editor.phrase, editor.text, current, index);
    if ('field' in result) {
      setEditor({ ...editor, error: result });
      return;
    }
    await save(withEntryAt(current, index, result.entry));
    setEditor(null);
  };

  const fieldError = (field: PhraseField) => (editor?.error?.field === field ? editor.error.message : null);

  return (
    <div className="section-page phrases-page">
      <SectionHero
        eyebrow="Expansions"
        title={
          <>
            Say a phrase. <em>Insert</em> anything
          </>
        }
        subtitle="Short spoken triggers stand in for addresses, links, signatures and boilerplate."
        beforeLabel="You said"
        beforeText="my calendar link"
        afterLabel="Torvel wrote"
        after={[{ mark: 'https://cal.example.com/ada/30min' }]}
      />
      <Panel
        title="Saved phrases"
        eyebrow="Expansions"
        description="Manage the phrases you say and the text Torvel inserts."
        meta={
          <Badge variant="secondary" className="entry-count">
            {`${shown.length} of ${list.length}`}
          </Badge>
        }
        actions={
          <Button size="sm" onClick={() => setEditor({ phrase: '', text: '', editing: null, error: null })}>
            <Plus /> Add phrase
          </Button>
        }
      >
        <ActionFailedAlert error={store.error} />
        <DuplicateWarning title="Duplicate spoken phrases" text={warning} />
        <FilterField value={filterText} placeholder="Filter phrases" onChange={setFilter} />
        {shown.length === 0 ? (
          <ListEmptyState icon={Sparkles} empty={list.length === 0} emptyTitle="No saved phrases yet" emptyText="Save something you say often and the text Torvel should insert." noMatchTitle="No phrases match" />
        ) : (
          <div className="phrase-entry-table" role="list">
            {shown.map(({ entry, index }) => (
              <div className="phrase-entry-row" role="listitem" key={index}>
                <span className={cn('phrase-entry-source', duplicates.includes(phraseKey(entry.phrase)) && 'duplicate')}>{entry.phrase}</span>
                <ArrowRight className="phrase-entry-arrow" aria-hidden="true" />
                <span className="phrase-entry-target phrase-entry-target--text">{entry.text}</span>
                <span className="phrase-entry-actions">
                  <IconAction label="Copy inserted text" tip="Copy" onClick={() => void copyText(entry.text)}>
                    <Copy />
                  </IconAction>
                  <IconAction label="Edit phrase" tip="Edit" onClick={() => setEditor({ phrase: entry.phrase, text: entry.text, editing: { entry, index }, error: null })}>
                    <Pencil />
                  </IconAction>
                  <IconAction label="Remove phrase" tip="Remove" onClick={() => setRemoval({ entry, index, before: list.slice() })}>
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
            <DialogTitle>{editor?.editing ? 'Edit phrase' : 'Add phrase'}</DialogTitle>
            <DialogDescription>Save something you say and the text Torvel should insert.</DialogDescription>
          </DialogHeader>
          {editor && (
            <form noValidate onSubmit={(event) => void submit(event)} className="entry-editor-form">
              <EditorInput id="phrase-editor-say" label="Say" placeholder="example email address" value={editor.phrase} error={fieldError('phrase')} autoFocus onChange={(phrase) => type({ phrase })} />
              <EditorTextarea
                id="phrase-editor-insert"
                label="Insert"
                placeholder="ada@example.com"
                hint="Ctrl+Enter to save. Enter adds a new line."
                value={editor.text}
                error={fieldError('text')}
                onChange={(text) => type({ text })}
              />
              <DialogFooter>
                <Button type="button" variant="outline" onClick={() => setEditor(null)}>
                  Cancel
                </Button>
                <Button type="submit" disabled={store.isSaving}>
                  {store.isSaving ? 'Saving' : editor.editing ? 'Save phrase' : 'Add phrase'}
                </Button>
              </DialogFooter>
            </form>
          )}
        </DialogContent>
      </Dialog>

      <ConfirmDialog
        open={removal !== null}
        title="Remove phrase?"
        description={removal ? `Remove “${phraseLabel(removal.entry)}” from Phrases. You can undo this immediately after removing it.` : ''}
        confirmLabel="Remove phrase"
        disabled={store.isSaving}
        onOpenChange={(open) => !open && setRemoval(null)}
        onConfirm={() => void confirmRemove()}
      />
    </div>
  );
}
