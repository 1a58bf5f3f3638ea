import { DesktopShellClient } from '@/components/DesktopShellClient';

export default function RootPage() {
  return <DesktopShellClient />;
}
