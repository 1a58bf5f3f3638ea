/** Only paths of the client itself are followed after sign-in; anything else means "/". */
export function safeNextPath(next: string | null | undefined): string {
  if (typeof next !== 'string') return '/';
  if (!next.startsWith('/') || next.startsWith('//')) return '/';
  // A backslash after the slash is read as "//" by browsers.
  if (next.startsWith('/\\')) return '/';
  return next;
}
