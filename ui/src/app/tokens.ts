// Operation tokens: Project, Recipe and workflow operations each hold one for
// their duration, so overlapping operations keep their busy flag until the
// last one ends.
let issued = 0;

/** A token no other operation of this page holds. */
export function freshToken(prefix: string): string {
  issued += 1;
  return `${prefix}-${issued}`;
}

export function withToken(tokens: readonly string[], token: string): readonly string[] {
  return tokens.includes(token) ? tokens : [...tokens, token];
}

export function withoutToken(tokens: readonly string[], token: string): readonly string[] {
  return tokens.includes(token) ? tokens.filter((held) => held !== token) : tokens;
}
