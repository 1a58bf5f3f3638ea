export type Theme = 'light' | 'dark';
export const THEME_KEY = 'tessamer:theme';

export function readStoredTheme(): Theme {
  try {
    return window.localStorage.getItem(THEME_KEY) === 'dark' ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

export function applyTheme(theme: Theme): void {
  try {
    document.documentElement.classList.toggle('dark', theme === 'dark');
  } catch {
    // no document (tests without a DOM)
  }
  try {
    window.localStorage.setItem(THEME_KEY, theme);
  } catch {
    // storage unavailable or full: the theme still applies for this page
  }
}

/** Runs in the page head before first paint; must stay a static text (its hash is in the CSP). */
export const THEME_BOOTSTRAP_SCRIPT =
  "try{if(localStorage.getItem('tessamer:theme')==='dark')document.documentElement.classList.add('dark')}catch(e){}";
