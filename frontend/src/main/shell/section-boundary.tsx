import { Component, type ErrorInfo, type ReactNode } from 'react';
import { TriangleAlert } from '@/lib/icons';
import { Button } from '@/components/ui/button';

interface State {
  error: Error | null;
}

/** Keeps a section that fails to render from taking the window with it. */
export class SectionErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('Section failed to render', error, info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" className="section-error">
        <TriangleAlert className="size-5 text-bad" />
        <h2 className="section-error-title">This section could not be displayed</h2>
        <p>
          The rest of Torvel is still running, and dictation is unaffected. Try again, or switch to another
          section and come back.
        </p>
        <p className="section-error-detail">{error.message}</p>
        <Button variant="secondary" size="sm" onClick={() => this.setState({ error: null })}>
          Try again
        </Button>
      </div>
    );
  }
}
