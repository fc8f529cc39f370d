import { Fragment } from 'react';
import { Kbd } from '@/components/ui/kbd';

/** A hotkey text as key caps with a "+" between them. */
export function KeyCaps({ text }: { text: string }) {
  const keys = text.split(' + ');
  return (
    <span className="key-caps">
      {keys.map((key, index) => (
        <Fragment key={`${key}-${index}`}>
          {index > 0 && <span className="key-caps-plus">+</span>}
          <Kbd>{key}</Kbd>
        </Fragment>
      ))}
    </span>
  );
}
