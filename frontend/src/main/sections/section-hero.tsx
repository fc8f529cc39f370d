// The banner that opens the dictionary, phrases, recipes and De-Torvel pages: a title on the left,
// a spoken line turned into the written one on the right.
import type { CSSProperties, ReactNode } from 'react';
import { ArrowDown } from 'lucide-react';

/** A piece of the after line: plain text, or `{ mark }` for a highlighted piece. */
export type HeroPiece = string | { mark: string };

export interface SectionHeroProps {
  eyebrow: string;
  title: ReactNode;
  subtitle: string;
  beforeLabel: string;
  beforeText: string;
  afterLabel: string;
  after: HeroPiece[];
}

/** Mark n starts its fade this many ms after the page shows. */
export function markDelayMs(n: number): number {
  return 180 + 110 * n;
}

export function SectionHero({ eyebrow, title, subtitle, beforeLabel, beforeText, afterLabel, after }: SectionHeroProps) {
  let marks = 0;
  return (
    <section className="section-hero">
      <div className="section-hero-copy">
        <p className="section-hero-eyebrow">{eyebrow}</p>
        <h2 className="section-hero-title">{title}</h2>
        <p className="section-hero-subtitle">{subtitle}</p>
      </div>
      <div className="section-hero-transform" aria-hidden="true">
        <div className="section-hero-line section-hero-line--before">
          <span className="section-hero-line-label">{beforeLabel}</span>
          <span className="section-hero-line-text">{beforeText}</span>
        </div>
        <span className="section-hero-arrow">
          <ArrowDown size={16} />
        </span>
        <div className="section-hero-line section-hero-line--after">
          <span className="section-hero-line-label">{afterLabel}</span>
          <span className="section-hero-line-text">
            {after.map((piece, at) => {
              if (typeof piece === 'string') return <span key={at}>{piece}</span>;
              const style = { animationDelay: `${markDelayMs(marks++)}ms` } as CSSProperties;
              return (
                <mark key={at} className="section-hero-mark" style={style}>
                  {piece.mark}
                </mark>
              );
            })}
          </span>
        </div>
      </div>
    </section>
  );
}
