// Build settings. Each one can be overridden at build time by a NEXT_PUBLIC_* variable;
// the defaults match the local service, so a plain build talks to it with no configuration.
// Every variable is named literally so the bundler can inline it.

function setting(value: string | undefined, fallback: string): string {
  const v = (value ?? '').trim();
  return v === '' ? fallback : v;
}

function origin(value: string | undefined, fallback: string): string {
  return setting(value, fallback).replace(/\/+$/, '');
}

/** Prefixed to every API path that begins with "/". No trailing slash. */
export const SERVICE_BASE_URL = origin(process.env.NEXT_PUBLIC_TESSAMER_SERVICE_URL, 'http://127.0.0.1:4680');

/** The auth service's project URL (auth under /auth/v1, realtime under /realtime/v1). */
export const AUTH_SERVICE_URL = origin(process.env.NEXT_PUBLIC_TESSAMER_AUTH_URL, SERVICE_BASE_URL);

/** The auth service's publishable client key. */
export const AUTH_PUBLISHABLE_KEY = setting(
  process.env.NEXT_PUBLIC_TESSAMER_PUBLISHABLE_KEY,
  'sb_publishable_tessamer_local_0000000000000000',
);

/** Public CDN that hosts the Korean web font. */
export const CDN_URL = origin(process.env.NEXT_PUBLIC_TESSAMER_CDN_URL, 'https://cdn.jsdelivr.net');

/** Style sheet of the Korean variable web font ("Pretendard Variable"). */
export const KOREAN_FONT_CSS_URL = setting(
  process.env.NEXT_PUBLIC_TESSAMER_KOREAN_FONT_CSS,
  `${CDN_URL}/gh/orioncactus/pretendard@v1.3.9/dist/web/variable/pretendardvariable-dynamic-subset.min.css`,
);

/** The account under which the service itself writes (signed SYSTEM_AUTHOR_NAME). */
export const SYSTEM_AUTHOR_EMAIL = setting(process.env.NEXT_PUBLIC_TESSAMER_SYSTEM_AUTHOR_EMAIL, 'system@tessamer.local');

/** The product's public site, linked from the sign-in page header. */
export const PUBLIC_SITE_URL = origin(process.env.NEXT_PUBLIC_TESSAMER_PUBLIC_SITE_URL, 'https://tessamer.com');

/** Program version shown beside the settings entry. */
export const APP_VERSION = setting(process.env.NEXT_PUBLIC_TESSAMER_VERSION, '0.2.5');
