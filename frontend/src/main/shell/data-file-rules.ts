// What the main window says about a data file Torvel could not use or set aside at start.
import type { DataFileIssue } from '@/lib/api/bindings';
import type { SetupSnapshot } from '@/main/store/types';

/** The heading of a notice: what is off, or what was set aside. */
export function issueTitle(issue: DataFileIssue): string {
  if (issue.kind === 'setAside') return `${issue.file} was damaged and set aside`;
  switch (issue.feature) {
    case 'history':
      return 'History is unavailable';
    case 'userData':
      return 'Dictionary, phrases and recipes are unavailable';
    default:
      return 'Your settings could not be read; Torvel uses its defaults';
  }
}

/** The issues of a snapshot, those Torvel could not use first. */
export function dataFileIssues(snapshot: SetupSnapshot | null): DataFileIssue[] {
  const issues = snapshot?.dataFileIssues ?? [];
  return [...issues.filter((issue) => issue.kind !== 'setAside'), ...issues.filter((issue) => issue.kind === 'setAside')];
}

/** Whether a feature's store could not be opened with the last snapshot. */
export function featureUnavailable(snapshot: SetupSnapshot | null, feature: string): boolean {
  return (snapshot?.dataFileIssues ?? []).some((issue) => issue.kind === 'unavailable' && issue.feature === feature);
}

/** A notice's identity: the same file with the same reason is the same notice. */
export function issueKey(issue: DataFileIssue): string {
  return `${issue.kind}:${issue.feature}:${issue.file}:${issue.reason}`;
}
