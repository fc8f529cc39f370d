// The Torvy tab: the desktop companion on or off, the moods it shows, and how to handle it.
import { Switch } from '@/components/ui/switch';
import { useLoadedWorkspace } from '@/main/store/workspace-store';
import { TORVY_MOODS, torvyHero, torvyPreview } from '../companion-rules';
import { Row, Section } from '../settings-parts';

export function TorvyTab() {
  const store = useLoadedWorkspace();
  const enabled = store.draft.mascotEnabled === true;
  const hero = torvyHero(enabled);
  return (
    <>
      <section className="settings-panel">
        <h3 className="settings-panel-title">Torvy companion</h3>
        <div className="torvy-hero" data-enabled={String(enabled)}>
          <div className="torvy-hero-stage" aria-hidden="true">
            {!enabled && (
              <span className="torvy-hero-zzz">
                <span>Z</span>
                <span>Z</span>
                <span>Z</span>
              </span>
            )}
            <span className="torvy-hero-shadow" />
            <img className="torvy-hero-image" src={hero.image} alt="" draggable={false} />
          </div>
          <div className="torvy-hero-copy">
            <p className="panel-eyebrow">Desktop companion</p>
            <h4 className="torvy-hero-title">{hero.title}</h4>
            <p className="torvy-hero-text">
              Torvy floats above your desktop and reacts to dictation in real time. Toggle it off whenever you need a quieter workspace.
            </p>
            <label className="torvy-hero-switch">
              <Switch aria-label="Show Torvy companion" checked={enabled} onCheckedChange={(on) => void store.saveDraftPatch('mascotEnabled', on)} />
              <span>{hero.state}</span>
            </label>
          </div>
        </div>
      </section>
      <section className="settings-panel">
        <h3 className="settings-panel-title">Moods</h3>
        <p className="settings-panel-lead">
          Torvy expresses Torvel's current activity through a small cast of moods. Here is the full set you might see during a session.
        </p>
        <ul className="torvy-mood-grid">
          {TORVY_MOODS.map((mood) => (
            <li key={mood.key} className="torvy-mood-tile" data-mood={mood.key}>
              <div className="torvy-mood-stage">
                <img src={torvyPreview(mood.key)} alt="" draggable={false} />
              </div>
              <p>
                <strong>{mood.label}</strong>
                <span>{mood.caption}</span>
              </p>
            </li>
          ))}
        </ul>
      </section>
      <Section title="Interaction">
        <Row wide label="Click" line="Focus Torvel">
          <p className="settings-row-note">Click Torvy to bring the main Torvel window to the front.</p>
        </Row>
        <Row wide label="Drag" line="Reposition">
          <p className="settings-row-note">Drag Torvy anywhere on screen. Torvel resets it to the bottom-right when the app restarts.</p>
        </Row>
        <Row wide label="Hide" line={hero.hide}>
          <p className="settings-row-note">Turn the toggle off to dismiss Torvy without affecting dictation or hotkeys.</p>
        </Row>
      </Section>
    </>
  );
}
