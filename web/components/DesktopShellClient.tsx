'use client';

import { DesktopRouterProvider } from '@/lib/router';
import { RouteSwitch } from './RouteSwitch';

export function DesktopShellClient() {
  return (
    <DesktopRouterProvider>
      <RouteSwitch />
    </DesktopRouterProvider>
  );
}
