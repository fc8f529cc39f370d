// What the main window does to one transcript: copy it, confirm a destructive step, correct it.
import { useState, type ReactNode } from 'react';
import { invokeCommand } from '@/lib/api';
import { Button } from '@/components/ui/button';
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { Textarea } from '@/components/ui/textarea';
import { Field } from '@/components/shared/field';
import { toast } from '@/components/ui/toaster';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import type { HistoryEntry } from '@/main/store/types';
import { suggestLearnedEntry } from './learning';

/** Copies a text with toasts; resolves to whether it reached the clipboard. */
export async function copyText(text: string, options: { quiet?: boolean } = {}): Promise<boolean> {
  if (text === '') return false;
  try {
    await navigator.clipboard.writeText(text);
    if (!options.quiet) toast.success('Copied to clipboard');
    return true;
  } catch {
    if (!options.quiet) toast.error("Couldn't copy to clipboard");
    return false;
  }
}

export function ConfirmDialog({
  open,
  title,
  description,
  confirmLabel,
  disabled,
  onOpenChange,
  onConfirm,
}: {
  open: boolean;
  title: string;
  description: ReactNode;
  confirmLabel: string;
  disabled?: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="confirm-dialog">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        <DialogFooter>
          <Button variant="outline" disabled={disabled} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button className="confirm-danger" disabled={disabled} onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export interface EditTranscriptOptions {
  onValidationError?: (message: string) => void;
  onSaved?: (entry: HistoryEntry, correctedText: string) => void;
}

/** The edit-transcript dialog: an opener and the element to place in the page. */
export function useEditTranscriptDialog(options: EditTranscriptOptions = {}) {
  const store = useLoadedWorkspace();
  const [entry, setEntry] = useState<HistoryEntry | null>(null);
  const [text, setText] = useState('');

  const open = (target: HistoryEntry) => {
    setEntry(target);
    setText(target.text);
  };

  const save = async () => {
    if (!entry) return;
    const corrected = text.trim();
    if (corrected === '') {
      const message = 'Corrected transcript cannot be empty.';
      options.onValidationError?.(message);
      toast.info(message);
      return;
    }
    if (corrected === entry.text.trim()) {
      setEntry(null);
      return;
    }
    const result = await store.correctHistoryEntryAction(entry.id, corrected);
    setEntry(null);
    if (result === null) return;
    options.onSaved?.(entry, corrected);
    const suggestion = suggestLearnedEntry(entry.text, corrected, store.draft.userDictionary ?? []);
    if (!suggestion) {
      toast.success('Transcript correction saved');
      return;
    }
    const saved = await store.saveDraftPatch('userDictionary', [
      ...(store.draft.userDictionary ?? []),
      suggestion.entry,
    ]);
    if (!saved) return;
    try {
      await invokeCommand('show_dictionary_overlay', { message: suggestion.overlayMessage });
    } catch {
      return;
    }
    toast.success(suggestion.toastMessage);
  };

  const dialog = (
    <Dialog open={entry !== null} onOpenChange={(next) => !next && setEntry(null)}>
      <DialogContent className="edit-transcript-dialog">
        <DialogHeader>
          <DialogTitle>Edit transcript</DialogTitle>
          <DialogDescription>
            Update the saved transcript. Torvel can suggest a personal dictionary entry from the change.
          </DialogDescription>
        </DialogHeader>
        <Field label="Original" controlId="original-transcript">
          <p id="original-transcript" className="edit-transcript-original">{entry?.text}</p>
        </Field>
        <Field label="Corrected transcript" controlId="corrected-transcript">
          <Textarea id="corrected-transcript" rows={5} value={text} onChange={(event) => setText(event.target.value)} />
        </Field>
        <DialogFooter>
          <Button variant="outline" onClick={() => setEntry(null)}>
            Cancel
          </Button>
          <Button disabled={store.isActing} onClick={() => void save()}>
            Save edit
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );

  return { open, dialog };
}
