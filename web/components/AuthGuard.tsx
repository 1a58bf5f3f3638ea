'use client';

import { useEffect, useState, type ReactNode } from 'react';
import { useAppPathname, useAppRouter } from '@/lib/router';
import { isPublicPath, loginRedirectFor } from '@/lib/routing';
import { getSupabaseBrowser } from '@/lib/supabase';

export function AuthGuard({ children }: { children: ReactNode }) {
  const pathname = useAppPathname();
  const router = useAppRouter();
  const isPublic = isPublicPath(pathname);
  // Once a session was seen the children stay mounted while a new path is checked,
  // so in-page navigation does not tear the frame down.
  const [allowed, setAllowed] = useState(false);

  useEffect(() => {
    if (isPublic) return;
    let live = true;
    getSupabaseBrowser()
      .auth.getSession()
      .then(
        ({ data }) => data.session,
        () => null,
      )
      .then((session) => {
        if (!live) return;
        if (session) setAllowed(true);
        else {
          setAllowed(false);
          router.replace(loginRedirectFor(pathname));
        }
      });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pathname, isPublic]);

  if (isPublic) return <>{children}</>;
  return allowed ? <>{children}</> : null;
}
