import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { AUTH_PUBLISHABLE_KEY, AUTH_SERVICE_URL } from './config';

let client: SupabaseClient | null = null;

/** The one auth-service client of the page; nothing else may create another. */
export function getSupabaseBrowser(): SupabaseClient {
  if (!client) client = createClient(AUTH_SERVICE_URL, AUTH_PUBLISHABLE_KEY);
  return client;
}
