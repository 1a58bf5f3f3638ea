import { SYSTEM_AUTHOR_EMAIL } from '../config';

export function isSystemAuthor(email: string | null | undefined, systemEmail: string = SYSTEM_AUTHOR_EMAIL): boolean {
  return typeof email === 'string' && email !== '' && email === systemEmail;
}
