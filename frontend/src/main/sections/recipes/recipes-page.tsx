import { useEffect, useRef, useState, type FormEvent } from 'react';
import { ChefHat, CircleAlert, Copy, LoaderCircle, Pencil, Play, Plus, Save, Trash2 } from 'lucide-react';
import type { Recipe } from '@/lib/api/bindings';
import { errorText, invokeCommand } from '@/lib/api';
import { Panel } from '@/components/shared/panel';
import { SettingsEmptyState } from '@/components/shared/settings-empty-state';
import { ToggleRow } from '@/components/shared/toggle-row';
import { Alert, AlertDescription, AlertTitle } from '@/components/ui/alert';
import { Button } from '@/components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '@/components/ui/dialog';
import { toast } from '@/components/ui/toaster';
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { copyText } from '@/main/transcript/transcript-actions';
import { HotkeyRecorder } from '@/components/shared/hotkey-recorder';
import { cn } from '@/lib/utils';
import { EditorInput, EditorTextarea } from '../list-parts';
import { SectionHero } from '../section-hero';
import {
  SAMPLE_TEXT,
  newRecipeId,
  pickerHotkey,
  providerName,
  recipeCount,
  validateRecipe,
  withRecipe,
  type RecipeField,
} from './recipe-rules';

interface EditorState {
  id: string | null;
  name: string;
  description: string;
  prompt: string;
  error: { field: RecipeField; message: string } | null;
}

interface TrialState {
  recipe: Recipe;
  input: string;
  output: string | null;
  error: string | null;
  running: boolean;
}

function recipeList(value: unknown): Recipe[] {
  return Array.isArray(value) ? (value as Recipe[]) : [];
}

export function RecipesPage() {
  const store = useLoadedWorkspace();
  // The list a save starts from: the one of the latest render, not of the click's render.
  const latest = useRef(store.draft);
  latest.current = store.draft;
  const recipes = recipeList(store.draft.recipes);
  const enabled = store.draft.recipesEnabled !== false;
  const ai = store.snapshot.settings.aiPostProcessing;
  const provider = providerName(ai?.provider);
  const [editor, setEditor] = useState<EditorState | null>(null);
  const [deleting, setDeleting] = useState<Recipe | null>(null);
  const [trial, setTrial] = useState<TrialState | null>(null);
  const trialRun = useRef(0);
  // A failed save shows the store's error as a toast once the render after the save has it.
  const [failedToast, setFailedToast] = useState<string | null>(null);
  useEffect(() => {
    if (failedToast === null) return;
    toast.error(store.error || failedToast);
    setFailedToast(null);
  }, [failedToast, store.error]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!editor || store.isSaving) return;
    const result = validateRecipe(editor.id ?? newRecipeId(window.crypto, Date.now(), Math.random), editor.name, editor.description, editor.prompt);
    if ('field' in result) {
      setEditor({ ...editor, error: result });
      return;
    }
    if (!(await store.saveDraftPatch('recipes', withRecipe(recipeList(latest.current.recipes), result.recipe)))) {
      setFailedToast('Failed to save recipe.');
      return;
    }
    setEditor(null);
    toast.success(editor.id ? 'Recipe updated' : 'Recipe saved');
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    const list = recipeList(latest.current.recipes).filter((recipe) => recipe.id !== deleting.id);
    if (!(await store.saveDraftPatch('recipes', list))) {
      setFailedToast('Failed to remove recipe.');
      return;
    }
    setDeleting(null);
    toast.success('Recipe removed');
  };

  const run = async () => {
    if (!trial || trial.running) return;
    const input = trial.input.trim();
    if (input === '') {
      setTrial({ ...trial, error: 'Enter some text to try the recipe on.', output: null });
      return;
    }
    const call = ++trialRun.current;
    const recipeId = trial.recipe.id;
    setTrial({ ...trial, running: true, error: null, output: null });
    try {
      const output = await invokeCommand<string>('run_recipe', { recipeId, input });
      if (call !== trialRun.current) return;
      setTrial((old) => (old && old.recipe.id === recipeId ? { ...old, running: false, output: String(output ?? '') } : old));
    } catch (reason) {
      if (call !== trialRun.current) return;
      setTrial((old) => (old && old.recipe.id === recipeId ? { ...old, running: false, error: errorText(reason) || 'The recipe could not run.' } : old));
    }
  };

  const openTrial = (recipe: Recipe) => {
    trialRun.current += 1;
    setTrial({ recipe, input: SAMPLE_TEXT, output: null, error: null, running: false });
  };
  const closeTrial = () => {
    trialRun.current += 1;
    setTrial(null);
  };

  const fieldError = (field: RecipeField) => (editor?.error?.field === field ? editor.error.message : null);

  return (
    <div className="section-page recipes-page">
      <SectionHero
        eyebrow="Selection prompts"
        title={
          <>
            Rewrite it <em>where</em> it sits
          </>
        }
        subtitle="Highlight text in any app, press the picker hotkey, and Torvel pastes the result back."
        beforeLabel="You highlighted"
        beforeText={SAMPLE_TEXT}
        afterLabel="Shorten returned"
        after={[{ mark: 'We should ship it soon.' }]}
      />
      <Panel
        title="Recipes"
        eyebrow="Selection prompts"
        description="Highlight text anywhere, press the picker hotkey, choose a recipe, and Torvel pastes the result back."
        actions={
          <HotkeyRecorder
            value={pickerHotkey(store.draft.recipePickerHotkey)}
            purpose="open the recipe picker"
            other={{ hotkey: { ...(store.draft.hotkey ?? {}), mode: 0 }, phrase: 'starts dictation' }}
            allowTypingKeys
            onChange={(hotkey) =>
              void store.saveDraftPatch('recipePickerHotkey', { ctrl: !!hotkey.ctrl, shift: !!hotkey.shift, alt: !!hotkey.alt, virtualKey: hotkey.virtualKey })
            }
          />
        }
      >
        {store.error && (
          <Alert variant="destructive">
            <CircleAlert aria-hidden="true" />
            <AlertTitle>Save failed</AlertTitle>
            <AlertDescription>{store.error}</AlertDescription>
          </Alert>
        )}
        <div className="recipes-status">
          <div>
            <p className="recipes-status-label">Configured in De-Torvel</p>
            <p className="recipes-status-provider">
              {provider}
              {ai?.enabled === false && ' · cleanup disabled'}
            </p>
          </div>
          <span className={cn('recipes-pill', enabled ? 'recipes-pill--on' : 'recipes-pill--off')}>
            <span className="recipes-pill-dot" aria-hidden="true" />
            {enabled ? 'Recipes on' : 'Recipes off'}
          </span>
        </div>
        <ToggleRow
          label="Enable Recipes"
          description="Run saved selection prompts through the configured De-Torvel LLM."
          checked={enabled}
          onCheckedChange={(on) => void store.saveDraftPatch('recipesEnabled', on)}
        />
      </Panel>

      <Panel
        title="Saved recipes"
        eyebrow={recipeCount(recipes.length)}
        description="Each recipe is a system prompt the local LLM applies to the selected text."
        actions={
          <Button size="sm" disabled={store.isSaving} onClick={() => setEditor({ id: null, name: '', description: '', prompt: '', error: null })}>
            <Plus /> New recipe
          </Button>
        }
      >
        {recipes.length === 0 ? (
          <SettingsEmptyState
            icon={ChefHat}
            title="No recipes yet"
            description={'Create one — for example "Fix grammar" or "Make formal" — and it will show up in the picker.'}
          />
        ) : (
          <div className="recipe-list">
            {recipes.map((recipe) => (
              <div className="recipe-card" key={recipe.id}>
                <div className="recipe-card-copy">
                  <p className="recipe-card-name">{recipe.name}</p>
                  {recipe.description ? <p className="recipe-card-description">{recipe.description}</p> : null}
                  <pre className="recipe-card-prompt">{recipe.prompt}</pre>
                </div>
                <div className="recipe-card-actions">
                  <Tooltip>
                    <TooltipTrigger asChild>
                      <span tabIndex={enabled ? undefined : 0}>
                        <Button variant="outline" size="sm" disabled={!enabled} onClick={() => openTrial(recipe)}>
                          <Play /> Try it
                        </Button>
                      </span>
                    </TooltipTrigger>
                    <TooltipContent>{enabled ? 'Try this recipe on sample text' : 'Recipes are turned off'}</TooltipContent>
                  </Tooltip>
                  <Button
                    variant="ghost"
                    size="icon-xs"
                    aria-label={`Edit ${recipe.name}`}
                    disabled={store.isSaving}
                    onClick={() => setEditor({ id: recipe.id, name: recipe.name, description: recipe.description ?? '', prompt: recipe.prompt, error: null })}
                  >
                    <Pencil />
                  </Button>
                  <Button variant="ghost" size="icon-xs" aria-label={`Delete ${recipe.name}`} disabled={store.isSaving} onClick={() => setDeleting(recipe)}>
                    <Trash2 />
                  </Button>
                </div>
              </div>
            ))}
          </div>
        )}
      </Panel>

      <Dialog open={editor !== null} onOpenChange={(open) => !open && setEditor(null)}>
        <DialogContent className="entry-editor">
          <DialogHeader>
            <DialogTitle>{editor?.id ? 'Edit recipe' : 'New recipe'}</DialogTitle>
            <DialogDescription>The prompt is sent to the De-Torvel LLM as the system prompt. The selected text is the user message.</DialogDescription>
          </DialogHeader>
          {editor && (
            <form noValidate onSubmit={(event) => void submit(event)} className="entry-editor-form">
              <EditorInput id="recipe-editor-name" label="Name" placeholder="Fix grammar" value={editor.name} error={fieldError('name')} autoFocus onChange={(name) => setEditor({ ...editor, name, error: null })} />
              <EditorInput
                id="recipe-editor-description"
                label="Description (optional)"
                placeholder="Cleans up grammar without changing meaning."
                value={editor.description}
                error={null}
                onChange={(description) => setEditor({ ...editor, description })}
              />
              <EditorTextarea
                id="recipe-editor-prompt"
                label="System prompt"
                rows={6}
                placeholder="Fix grammar and punctuation in the user's text. Preserve voice and meaning. Return only the corrected text."
                hint="Ctrl+Enter to save. Enter adds a new line."
                value={editor.prompt}
                error={fieldError('prompt')}
                onChange={(prompt) => setEditor({ ...editor, prompt, error: null })}
              />
              <DialogFooter>
                <Button type="button" variant="outline" onClick={() => setEditor(null)}>
                  Cancel
                </Button>
                <Button type="submit" disabled={store.isSaving}>
                  <Save /> Save
                </Button>
              </DialogFooter>
            </form>
          )}
        </DialogContent>
      </Dialog>

      <Dialog open={deleting !== null} onOpenChange={(open) => !open && setDeleting(null)}>
        <DialogContent showCloseButton={false} className="confirm-dialog">
          <DialogHeader>
            <DialogTitle>Delete recipe?</DialogTitle>
            <DialogDescription>{`"${deleting?.name ?? ''}" will be removed from the picker.`}</DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setDeleting(null)}>
              Cancel
            </Button>
            <Button className="confirm-danger" disabled={store.isSaving} onClick={() => void confirmDelete()}>
              <Trash2 /> Delete
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <Dialog open={trial !== null} onOpenChange={(open) => !open && closeTrial()}>
        <DialogContent className="entry-editor recipe-trial">
          <DialogHeader>
            <DialogTitle>{`Try “${trial?.recipe.name ?? ''}”`}</DialogTitle>
            <DialogDescription>{`Runs through ${provider} exactly as the picker would, without touching your clipboard.`}</DialogDescription>
          </DialogHeader>
          {trial && (
            <form
              noValidate
              className="entry-editor-form"
              onSubmit={(event) => {
                event.preventDefault();
                void run();
              }}
            >
              <EditorTextarea
                id="recipe-trial-input"
                label="Sample text"
                rows={4}
                autoFocus
                placeholder=""
                hint="Ctrl+Enter to run."
                value={trial.input}
                error={trial.output === null ? trial.error : null}
                onChange={(input) => setTrial({ ...trial, input, error: null })}
              />
              {(trial.running || trial.output !== null) && (
                <div className="recipe-trial-result">
                  <p className="recipes-status-label">Result</p>
                  {trial.running ? (
                    <p className="recipe-trial-running">
                      <LoaderCircle className="animate-spin" aria-hidden="true" /> Running…
                    </p>
                  ) : trial.output === '' ? (
                    <p className="recipe-trial-empty">The model returned nothing.</p>
                  ) : (
                    <pre className="recipe-trial-output">{trial.output}</pre>
                  )}
                </div>
              )}
              <DialogFooter>
                {trial.output ? (
                  <Button type="button" variant="outline" onClick={() => void copyText(trial.output ?? '')}>
                    <Copy /> Copy result
                  </Button>
                ) : null}
                <Button type="submit" disabled={trial.running}>
                  <Play /> {trial.output === null ? 'Run' : 'Run again'}
                </Button>
              </DialogFooter>
            </form>
          )}
        </DialogContent>
      </Dialog>
    </div>
  );
}
