// Formatters made once per locale and options. Building one is costly in the web process (about
// 0.3 ms for a date, 0.15 ms for a number, where formatting with one made before takes a few
// microseconds), and the home page formats dozens of dates and numbers on every drawing.

const dateTimeFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function cached<T>(store: Map<string, T>, locale: string | undefined, options: object, make: () => T): T {
  const key = `${locale ?? ''}\u0000${JSON.stringify(options)}`;
  let format = store.get(key);
  if (format === undefined) {
    format = make();
    store.set(key, format);
  }
  return format;
}

/** The date and time formatter for `locale` (the page's own when undefined) and `options`. */
export function dateTimeFormat(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return cached(dateTimeFormats, locale, options, () => new Intl.DateTimeFormat(locale, options));
}

/** The number formatter for `locale` (the page's own when undefined) and `options`. */
export function numberFormat(locale: string | undefined, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  return cached(numberFormats, locale, options, () => new Intl.NumberFormat(locale, options));
}
