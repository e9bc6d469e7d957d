/**
 * Marks an English text kept in a table or in state so the catalogue check
 * finds it. Returns the text unchanged; it is translated when shown.
 */
export function sourceText<T extends string>(text: T): T {
  return text;
}
