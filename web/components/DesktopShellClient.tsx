'use client';

import { DesktopRouterProvider } from '@/lib/router';
import { RouteSwitch } from './RouteSwitch';
import { UpdateBanner } from './UpdateBanner';

export function DesktopShellClient() {
  return (
    <DesktopRouterProvider>
      <RouteSwitch />
      <UpdateBanner />
    </DesktopRouterProvider>
  );
}
