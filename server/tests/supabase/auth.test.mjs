// The official auth client against the service: every call the client makes, on each backend.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { backends, startServer, client, uniqueEmail, outboxLinks, api, PUBLISHABLE_KEY } from './harness.mjs';

for (const backend of backends) {
  describe(`auth on ${backend}`, () => {
    let server;
    before(async () => (server = await startServer({ backend })));
    after(async () => server?.stop());

    test('sign-up gives a session; getUser, refresh and sign-out behave', async () => {
      const supabase = client(server.base);
      const email = uniqueEmail();
      const { data, error } = await supabase.auth.signUp({ email, password: 'correct horse' });
      assert.equal(error, null);
      assert.ok(data.session?.access_token, 'session with access token');
      assert.equal(data.user.email, email);
      assert.ok(data.session.expires_in > 90, 'expiry well above the refresh margin');

      const user = await supabase.auth.getUser();
      assert.equal(user.error, null);
      assert.equal(user.data.user.email, email);
      assert.equal(user.data.user.id, data.user.id);

      const oldRefresh = data.session.refresh_token;
      const refreshed = await supabase.auth.refreshSession();
      assert.equal(refreshed.error, null);
      assert.notEqual(refreshed.data.session.refresh_token, oldRefresh);

      const token = refreshed.data.session.access_token;
      assert.equal((await api(server.base, token, 'GET', '/api/workspaces')).status, 200);

      const out = await supabase.auth.signOut();
      assert.equal(out.error, null);
      assert.equal((await supabase.auth.getSession()).data.session, null);
      // The ended session's tokens stop working everywhere.
      assert.equal((await api(server.base, token, 'GET', '/api/workspaces')).status, 401);
      const again = client(server.base);
      const reuse = await again.auth.refreshSession({ refresh_token: refreshed.data.session.refresh_token });
      assert.ok(reuse.error, 'refresh after sign-out fails');
    });

    test('password sign-in: right password, wrong password message, unknown address', async () => {
      const email = uniqueEmail();
      await client(server.base).auth.signUp({ email, password: 'password-one' });
      const supabase = client(server.base);
      const ok = await supabase.auth.signInWithPassword({ email: email.toUpperCase(), password: 'password-one' });
      assert.equal(ok.error, null);
      assert.equal(ok.data.user.email, email);

      for (const [who, password] of [[email, 'wrong-password'], [uniqueEmail('nobody'), 'whatever1']]) {
        const bad = await client(server.base).auth.signInWithPassword({ email: who, password });
        assert.equal(bad.error?.message, 'Invalid login credentials');
        assert.equal(bad.error?.status, 400);
        assert.equal(bad.error?.code, 'invalid_credentials');
      }
    });

    test('sign-up refuses short passwords, bad addresses and taken addresses', async () => {
      const email = uniqueEmail();
      const cases = [
        [{ email: uniqueEmail(), password: 'short12' }, 'weak_password'],
        [{ email: 'not-an-address', password: 'long enough' }, 'email_address_invalid'],
      ];
      for (const [input, code] of cases) {
        const { error } = await client(server.base).auth.signUp(input);
        assert.equal(error?.code, code, JSON.stringify(input));
      }
      assert.equal((await client(server.base).auth.signUp({ email, password: 'long enough' })).error, null);
      const taken = await client(server.base).auth.signUp({ email, password: 'long enough' });
      assert.equal(taken.error?.code, 'user_already_exists');
      // 64 characters and more are accepted.
      const long = 'p'.repeat(100);
      const longEmail = uniqueEmail();
      assert.equal((await client(server.base).auth.signUp({ email: longEmail, password: long })).error, null);
      assert.equal((await client(server.base).auth.signInWithPassword({ email: longEmail, password: long })).error, null);
    });

    test('a spent refresh token coming back ends the session', async () => {
      const supabase = client(server.base);
      const { data } = await supabase.auth.signUp({ email: uniqueEmail(), password: 'password-two' });
      const first = data.session.refresh_token;
      const second = await client(server.base).auth.refreshSession({ refresh_token: first });
      assert.equal(second.error, null);
      const replay = await client(server.base).auth.refreshSession({ refresh_token: first });
      assert.equal(replay.error?.code, 'refresh_token_already_used');
      // The replay revoked the session, so the token issued before it no longer works either.
      const after = await client(server.base).auth.refreshSession({ refresh_token: second.data.session.refresh_token });
      assert.ok(after.error);
      assert.equal((await api(server.base, second.data.session.access_token, 'GET', '/api/workspaces')).status, 401);
    });

    test('repeated failures for one address are slowed down', async () => {
      const email = uniqueEmail('throttled');
      await client(server.base).auth.signUp({ email, password: 'the-password' });
      let limited = null;
      for (let i = 0; i < 12 && !limited; i++) {
        const { error } = await client(server.base).auth.signInWithPassword({ email, password: 'nope-nope' });
        if (error?.status === 429) limited = error;
      }
      assert.ok(limited, 'a 429 after repeated failures');
      // Even the right password waits out the block.
      const blocked = await client(server.base).auth.signInWithPassword({ email, password: 'the-password' });
      assert.equal(blocked.error?.status, 429);
    });

    test('the publishable key is required', async () => {
      const r = await fetch(`${server.base}/auth/v1/token?grant_type=password`, {
        method: 'POST',
        headers: { 'content-type': 'application/json', apikey: 'wrong' },
        body: JSON.stringify({ email: 'a@b.co', password: 'whatever1' }),
      });
      assert.equal(r.status, 401);
      const ok = await fetch(`${server.base}/auth/v1/settings`, { headers: { apikey: PUBLISHABLE_KEY } });
      assert.equal(ok.status, 200);
    });
  });

  describe(`auth with e-mail confirmation on ${backend}`, () => {
    let server;
    before(async () => (server = await startServer({ backend, args: ['--require-email-confirmation'] })));
    after(async () => server?.stop());

    test('sign-up without a session, then confirm by the mailed link, then sign in', async () => {
      const email = uniqueEmail('confirm');
      const supabase = client(server.base);
      const { data, error } = await supabase.auth.signUp({ email, password: 'confirm-me' });
      assert.equal(error, null);
      assert.equal(data.session, null);
      assert.equal(data.user.email, email);

      const early = await client(server.base).auth.signInWithPassword({ email, password: 'confirm-me' });
      assert.equal(early.error?.code, 'email_not_confirmed');

      const [link] = outboxLinks(server.dataDir);
      assert.ok(!server.log().includes(link.split('token=')[1]), 'the link token is not logged');
      const page = await fetch(link);
      assert.equal(page.status, 200);
      assert.equal((await fetch(link)).status, 400, 'a link works once');

      const signedIn = await client(server.base).auth.signInWithPassword({ email, password: 'confirm-me' });
      assert.equal(signedIn.error, null);
      assert.ok(signedIn.data.user.email_confirmed_at);
    });
  });
}
