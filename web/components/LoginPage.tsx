'use client';

import { useState, type FormEvent } from 'react';
import { useSearchParams } from 'next/navigation';
import { getSupabaseBrowser } from '@/lib/supabase';
import { safeNextPath } from '@/lib/nextPath';
import { errorMessage } from '@/lib/api';
import { PUBLIC_SITE_URL } from '@/lib/config';
import { ArrowForwardIcon } from './icons';
import { DecorativeGraph } from './DecorativeGraph';
import styles from './LoginPage.module.css';

type Mode = 'signin' | 'signup';

const TEXT = {
  signin: {
    title: '로그인',
    password: '비밀번호',
    autocomplete: 'current-password',
    submit: '이메일로 계속하기',
    switchLine: '계정이 없으신가요?',
    switchButton: '가입하기',
  },
  signup: {
    title: '회원가입',
    password: '비밀번호 (8자 이상)',
    autocomplete: 'new-password',
    submit: '가입하기',
    switchLine: '이미 계정이 있으신가요?',
    switchButton: '로그인',
  },
} as const;

export function LoginPage() {
  const params = useSearchParams();
  const next = safeNextPath(params.get('next'));
  const [mode, setMode] = useState<Mode>('signin');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const t = TEXT[mode];

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const auth = getSupabaseBrowser().auth;
      if (mode === 'signup') {
        const { data, error: err } = await auth.signUp({ email, password });
        if (err) throw err;
        if (data.session) {
          window.location.replace(next);
          return;
        }
        setNotice('확인 메일을 보냈어요. 메일의 링크를 눌러 가입을 완료한 뒤 로그인하세요.');
        setMode('signin');
        setBusy(false);
        return;
      }
      const { error: err } = await auth.signInWithPassword({ email, password });
      if (err) throw err;
      window.location.replace(next);
    } catch (err) {
      setError(errorMessage(err, '문제가 발생했습니다'));
      setBusy(false);
    }
  };

  const switchMode = () => {
    setMode(mode === 'signin' ? 'signup' : 'signin');
    setError(null);
    setNotice(null);
  };

  return (
    <div className={styles.page}>
      <header className={styles.header}>
        <span className={styles.brand} aria-hidden="true" />
        <a className={styles.site} href={PUBLIC_SITE_URL} target="_blank" rel="noopener noreferrer">
          {PUBLIC_SITE_URL.replace(/^https?:\/\//, '')}
        </a>
      </header>
      <div className={styles.grid}>
        <div className={styles.copy}>
          <p className={styles.eyebrow}>Tessamer memory canvas</p>
          <h1 className={styles.headline}>
            매번 맥락 복구에
            <br />
            시간 날리지 마세요
          </h1>
          <p className={styles.sub}>
            Claude Code, Codex, Cursor가 매 세션마다 맥락을 다시 물어보지 않도록. 에이전트가 시작 전에 프로젝트 기억을 읽습니다.
          </p>
          <form className={styles.form} onSubmit={submit}>
            <h2 className={styles.formTitle}>{t.title}</h2>
            <input
              className={styles.field}
              type="email"
              required
              autoComplete="email"
              placeholder="이메일을 입력하세요"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <input
              className={styles.field}
              type="password"
              required
              minLength={8}
              autoComplete={t.autocomplete}
              placeholder={t.password}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            {error && (
              <div className={styles.error} role="alert">
                {error}
              </div>
            )}
            {notice && (
              <div className={styles.notice} role="status">
                {notice}
              </div>
            )}
            <button className={styles.submit} type="submit" disabled={busy}>
              <span>{busy ? '처리 중…' : t.submit}</span>
              {!busy && <ArrowForwardIcon />}
            </button>
          </form>
          <p className={styles.switchLine}>
            {t.switchLine}{' '}
            <button type="button" className={styles.switchButton} onClick={switchMode}>
              {t.switchButton}
            </button>
          </p>
        </div>
        <div className={styles.art}>
          <DecorativeGraph />
        </div>
      </div>
    </div>
  );
}

export function LoginBackground() {
  return <div className={styles.page} />;
}
