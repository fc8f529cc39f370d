import { useEffect, useState } from 'react';
import { TriangleAlert } from '@/lib/icons';
import { TorvelIcon } from '@/components/shared/torvel-icon';
import { useWorkspaceStore } from '@/main/store/workspace-store';
import { TitleBar } from './title-bar';
import { version } from '../../../package.json';

export const APP_VERSION: string = typeof version === 'string' ? version : 'Unknown';

/** The splash shown until the first snapshot arrives. */
export function LoadingView() {
  const { status, error } = useWorkspaceStore();
  const [showError, setShowError] = useState(false);
  useEffect(() => {
    if (!error) {
      setShowError(false);
      return;
    }
    const timer = setTimeout(() => setShowError(true), 1200);
    return () => clearTimeout(timer);
  }, [error]);

  return (
    <>
      <TitleBar />
      <div className="workspace-frame loading-shell">
        <div className="splash-card" role="status" aria-live="polite" aria-busy="true">
          <TorvelIcon className="splash-badge" size={72} />
          <h1 className="splash-title">Torvel</h1>
          <p className="splash-tagline">Private, on-device voice dictation</p>
          <div className="splash-chips">
            <span>Private</span>
            <span>On-device</span>
            <span>Offline</span>
          </div>
          <div className="splash-progress" aria-hidden>
            <span />
          </div>
          <p className="splash-status">
            {status}
            <span className="splash-dots" aria-hidden>
              <span>.</span>
              <span>.</span>
              <span>.</span>
            </span>
          </p>
          {showError && error && (
            <p className="splash-error" role="alert">
              <TriangleAlert className="size-4" />
              {error}
            </p>
          )}
        </div>
        <p className="splash-footer">{`v${APP_VERSION} · Local-first · No cloud`}</p>
      </div>
    </>
  );
}
