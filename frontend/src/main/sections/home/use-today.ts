// The time the home page groups and counts by local day. The page is drawn only when its data
// changes, so the time moves on by itself when the day changes and when the window comes back.
import { useEffect, useState } from 'react';
import { addDays, localMidnight } from './calendar';

export function useToday(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const catchUp = () => {
      const current = new Date();
      if (localMidnight(current).getTime() !== localMidnight(now).getTime()) setNow(current);
    };
    // A second past midnight, so the timer never wakes a moment before the day has changed.
    const untilTomorrow = addDays(localMidnight(now), 1).getTime() - Date.now() + 1000;
    const timer = setTimeout(() => setNow(new Date()), Math.max(untilTomorrow, 1000));
    window.addEventListener('focus', catchUp);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', catchUp);
    };
  }, [now]);
  return now;
}
