import { Suspense } from 'react';
import { LoginBackground, LoginPage } from '@/components/LoginPage';

export default function Login() {
  return (
    <Suspense fallback={<LoginBackground />}>
      <LoginPage />
    </Suspense>
  );
}
