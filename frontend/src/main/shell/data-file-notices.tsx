import { useEffect, useState } from 'react';
import { Button } from '@/components/ui/button';
import { commands } from '@/lib/api/bindings';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { dataFileIssues, issueKey, issueTitle } from './data-file-rules';

// Each notice is logged once per page: the log then tells what the user was shown.
const logged = new Set<string>();

function logShown(message: string): void {
  try {
    void commands.logClientDiagnostic({ source: 'main', message }).catch(() => undefined);
  } catch {
    // Logging never fails the page.
  }
}

/**
 * The data files Torvel could not use (their features stay off until a retry finds them usable)
 * and those set aside at start, on every section of the main window.
 */
export function DataFileNotices() {
  const store = useLoadedWorkspace();
  const issues = dataFileIssues(store.snapshot);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const [retrying, setRetrying] = useState(false);
  const shown = issues.filter((issue) => !dismissed.has(issueKey(issue)));
  const keys = shown.map(issueKey).join('\n');

  useEffect(() => {
    for (const issue of shown) {
      const key = issueKey(issue);
      if (logged.has(key)) continue;
      logged.add(key);
      logShown(`data file notice shown kind=${issue.kind} feature=${issue.feature} file=${issue.file}`);
    }
    // The keys stand for the shown notices.
  }, [keys]);

  if (shown.length === 0) return null;
  const retry = async () => {
    setRetrying(true);
    try {
      await store.refresh(false);
    } finally {
      setRetrying(false);
    }
  };
  return (
    <div className="data-file-notices">
      {shown.map((issue) => (
        <section
          key={issueKey(issue)}
          className={`priority-banner ${issue.kind === 'setAside' ? 'info' : 'bad'} data-file-notice`}
          data-file={issue.file}
          data-kind={issue.kind}
          aria-label={issueTitle(issue)}
          role={issue.kind === 'setAside' ? 'status' : 'alert'}
        >
          <div className="priority-banner-copy">
            <p className="priority-banner-title">{issueTitle(issue)}</p>
            <p className="priority-banner-text">{issue.reason}</p>
            <p className="priority-banner-text data-file-advice">{issue.advice}</p>
          </div>
          <div className="priority-banner-actions">
            {issue.kind === 'setAside' ? (
              <Button size="sm" variant="ghost" onClick={() => setDismissed(new Set([...dismissed, issueKey(issue)]))}>
                Dismiss
              </Button>
            ) : (
              <Button size="sm" disabled={retrying} onClick={() => void retry()}>
                {retrying ? 'Trying...' : 'Try again'}
              </Button>
            )}
          </div>
        </section>
      ))}
    </div>
  );
}
