import type { Metadata, Viewport } from 'next';
import '@fontsource-variable/inter';
import '@fontsource/archivo/400.css';
import '@fontsource/archivo/600.css';
import '@fontsource/archivo/700.css';
import './globals.css';
import { Providers } from '@/components/Providers';
import { AuthGuard } from '@/components/AuthGuard';
import { KOREAN_FONT_CSS_URL } from '@/lib/config';
import { THEME_BOOTSTRAP_SCRIPT } from '@/lib/theme';

export const metadata: Metadata = {
  title: 'Tessamer',
  description: 'Zoroz Oriruv Ovizur canvas inspector',
};

export const viewport: Viewport = {
  width: 'device-width',
  initialScale: 1,
  viewportFit: 'cover',
};

// Loads the Korean web font without blocking rendering: as "print" first, then "all".
const FONT_LOADER_SCRIPT = `(function(){try{var l=document.createElement('link');l.rel='stylesheet';l.href=${JSON.stringify(
  KOREAN_FONT_CSS_URL,
)};l.media='print';l.onload=function(){l.media='all'};document.head.appendChild(l)}catch(e){}})();`;

export default function RootLayout({ children }: { children: React.ReactNode }) {
  return (
    <html lang="ko" className="is-desktop-shell font-inter font-archivo" suppressHydrationWarning>
      <head>
        <script dangerouslySetInnerHTML={{ __html: THEME_BOOTSTRAP_SCRIPT }} />
        <script dangerouslySetInnerHTML={{ __html: FONT_LOADER_SCRIPT }} />
        <noscript>
          <link rel="stylesheet" href={KOREAN_FONT_CSS_URL} />
        </noscript>
      </head>
      <body>
        <Providers>
          <AuthGuard>{children}</AuthGuard>
        </Providers>
      </body>
    </html>
  );
}
