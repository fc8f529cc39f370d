import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorText } from '@/lib/api/errors';
import { commands, type Recipe } from '@/lib/api/bindings';
import { usePillOutline } from '@/overlay/pill-outline';
import {
  askName,
  ASK_TEXTS,
  decideKey,
  IDLE_CLOSE_MS,
  recipeCountText,
  suppressesDefault,
  type InstructionPhase,
} from './keys';

const IDLE: InstructionPhase = { name: 'idle' };

const FOOTER_HINTS: Array<{ keys: string[]; word: string }> = [
  { keys: ['Space'], word: 'Ask' },
  { keys: ['↑', '↓'], word: 'Move' },
  { keys: ['1', '–', '9'], word: 'Pick' },
  { keys: ['↵'], word: 'Run' },
  { keys: ['Esc'], word: 'Close' },
];

function recipesOf(snapshot: unknown): Recipe[] {
  const recipes = (snapshot as { settings?: { recipes?: unknown } } | null)?.settings?.recipes;
  return Array.isArray(recipes) ? (recipes as Recipe[]) : [];
}

export function RecipePickerPage() {
  const [recipes, setRecipes] = useState<Recipe[] | null>(null);
  const [index, setIndex] = useState(0);
  const [busy, setBusyState] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [phase, setPhaseState] = useState<InstructionPhase>(IDLE);
  // Event handlers read these at once, without waiting for a redraw.
  const busyRef = useRef(false);
  const phaseRef = useRef<InstructionPhase>(IDLE);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const rowRefs = useRef<Array<HTMLLIElement | null>>([]);

  const count = recipes?.length ?? 0;
  const highlighted = count === 0 ? 0 : Math.min(index, count - 1);
  const stateRef = useRef({ recipes, highlighted });
  stateRef.current = { recipes, highlighted };

  const stopIdleTimer = useCallback(() => {
    if (idleTimer.current !== null) clearTimeout(idleTimer.current);
    idleTimer.current = null;
  }, []);
  const touchIdleTimer = useCallback(() => {
    stopIdleTimer();
    idleTimer.current = setTimeout(() => {
      idleTimer.current = null;
      void commands.cancelRecipePicker().catch(() => undefined);
    }, IDLE_CLOSE_MS);
  }, [stopIdleTimer]);

  const setBusy = useCallback(
    (value: boolean) => {
      busyRef.current = value;
      setBusyState(value);
      if (value) stopIdleTimer();
      else touchIdleTimer();
    },
    [stopIdleTimer, touchIdleTimer],
  );
  const setPhase = useCallback((value: InstructionPhase) => {
    phaseRef.current = value;
    setPhaseState(value);
  }, []);

  const runRecipe = useCallback(
    async (recipe: Recipe) => {
      setBusy(true);
      setError(null);
      try {
        await commands.runRecipeWithClipboard({ recipeId: recipe.id });
      } catch (failure) {
        setError(errorText(failure));
      } finally {
        setBusy(false);
      }
    },
    [setBusy],
  );

  const startInstruction = useCallback(async () => {
    if (busyRef.current || phaseRef.current.name !== 'idle') return;
    setError(null);
    setPhase({ name: 'listening' });
    // Speaking is use: the picker does not close under a held Space.
    stopIdleTimer();
    try {
      await commands.startInstructionRecording();
    } catch (failure) {
      setPhase(IDLE);
      setError(errorText(failure));
      touchIdleTimer();
    }
  }, [setPhase, stopIdleTimer, touchIdleTimer]);

  const finishInstruction = useCallback(async () => {
    if (phaseRef.current.name !== 'listening') return;
    setBusy(true);
    setPhase({ name: 'transcribing' });
    try {
      const instruction = await commands.finishInstructionRecording();
      setPhase({ name: 'running', instruction });
      await commands.runInstructionWithClipboard({ instruction });
      setPhase(IDLE);
    } catch (failure) {
      setPhase(IDLE);
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }, [setBusy, setPhase]);

  const cancelInstruction = useCallback(() => {
    void commands.cancelInstructionRecording().catch(() => undefined);
    setPhase(IDLE);
    touchIdleTimer();
  }, [setPhase, touchIdleTimer]);

  // The recipes are read once; the window is hidden between uses, so the page lives on.
  useEffect(() => {
    let live = true;
    commands.loadFastSetupSnapshot().then(
      (snapshot) => live && setRecipes(recipesOf(snapshot)),
      () => undefined,
    );
    touchIdleTimer();
    return () => {
      live = false;
      stopIdleTimer();
    };
  }, [touchIdleTimer, stopIdleTimer]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === ' ' || event.code === 'Space') {
        event.preventDefault();
        if (event.repeat) return;
        touchIdleTimer();
        void startInstruction();
        return;
      }
      const { recipes: list, highlighted: current } = stateRef.current;
      const decision = decideKey(event.key, {
        busy: busyRef.current,
        phase: phaseRef.current.name,
        count: list?.length ?? 0,
        highlighted: current,
      });
      if (suppressesDefault(decision, event.key)) event.preventDefault();
      if (decision.kind === 'ignore') return;
      if (decision.kind === 'cancelInstruction') {
        cancelInstruction();
        return;
      }
      touchIdleTimer();
      if (decision.kind === 'close') void commands.cancelRecipePicker().catch(() => undefined);
      else if (decision.kind === 'highlight') setIndex(decision.index);
      else if (decision.kind === 'run' && list?.[decision.index]) void runRecipe(list[decision.index]!);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key !== ' ' && event.code !== 'Space') return;
      event.preventDefault();
      void finishInstruction();
    };
    const onFocus = () => {
      if (!busyRef.current) touchIdleTimer();
    };
    const onBlur = () => {
      if (busyRef.current) return;
      if (phaseRef.current.name === 'listening') cancelInstruction();
      void commands.cancelRecipePicker().catch(() => undefined);
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, [cancelInstruction, finishInstruction, runRecipe, startInstruction, touchIdleTimer]);

  useLayoutEffect(() => {
    rowRefs.current[highlighted]?.scrollIntoView?.({ block: 'nearest' });
  }, [highlighted]);

  // Without a compositor the window's see-through corners would show black: it is cut to the card.
  usePillOutline(undefined, '.picker-card');

  const onPointerActivity = () => {
    if (!busyRef.current && phaseRef.current.name !== 'listening') touchIdleTimer();
  };

  const askTexts = ASK_TEXTS[phase.name];
  return (
    <div data-page="recipe_picker" className="picker-root" role="presentation" onMouseMove={onPointerActivity} onMouseDown={onPointerActivity}>
      <div className="picker-card">
        <header className="picker-header">
          <span className="picker-title">Torvel Recipes</span>
          <span className="picker-count">{recipes === null ? '' : recipeCountText(count)}</span>
        </header>
        <button
          type="button"
          className={`picker-ask picker-ask--${phase.name}`}
          aria-live="polite"
          disabled={busy && phase.name === 'idle'}
          onMouseDown={(event) => {
            if (event.button !== 0) return;
            event.preventDefault();
            void startInstruction();
          }}
          onMouseUp={() => void finishInstruction()}
          onMouseLeave={() => void finishInstruction()}
        >
          <span className="picker-ask-mic" aria-hidden />
          <span className="picker-ask-text">
            <span className="picker-ask-name">{askName(phase)}</span>
            <span className="picker-ask-desc">{askTexts.description}</span>
          </span>
          {askTexts.spinner ? <span className="picker-item-spinner" aria-hidden /> : null}
        </button>
        {recipes === null ? (
          <div className="picker-empty picker-loading">Loading recipes…</div>
        ) : count === 0 ? (
          <div className="picker-empty">No recipes yet. Open Torvel settings to create one.</div>
        ) : (
          <ul className="picker-list" role="listbox" aria-label="Recipes">
            {recipes.map((recipe, position) => {
              const active = position === highlighted;
              return (
                <li
                  key={`${recipe.id}-${position}`}
                  ref={(element) => {
                    rowRefs.current[position] = element;
                  }}
                  role="option"
                  aria-selected={active}
                  className={`picker-item${active ? ' active' : ''}`}
                  style={{ animationDelay: `${position * 20}ms` }}
                  onMouseMove={() => position !== highlighted && setIndex(position)}
                  onClick={() => {
                    if (!busyRef.current) void runRecipe(recipe);
                  }}
                >
                  <span className="picker-item-kbd-badge" aria-hidden={position >= 9}>
                    {position < 9 ? position + 1 : ''}
                  </span>
                  <span className="picker-item-content">
                    <span className="picker-item-name">{recipe.name || 'Untitled recipe'}</span>
                    {recipe.description ? <span className="picker-item-desc">{recipe.description}</span> : null}
                  </span>
                  {active && busy && phase.name === 'idle' ? <span className="picker-item-spinner" aria-hidden /> : null}
                </li>
              );
            })}
          </ul>
        )}
        {error ? <div className="picker-empty picker-error" role="alert">{error}</div> : null}
        <footer className="picker-footer">
          {FOOTER_HINTS.map(({ keys, word }) => (
            <span key={word} className="picker-key">
              {keys.map((key) =>
                key === '–' ? (
                  <span key={key}>{key}</span>
                ) : (
                  <kbd key={key}>{key}</kbd>
                ),
              )}
              <span>{word}</span>
            </span>
          ))}
        </footer>
      </div>
    </div>
  );
}
