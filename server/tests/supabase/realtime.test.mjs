// The workspace sync channel with the official realtime client, and the workspace endpoints.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { backends, startServer, client, uniqueEmail, api, waitFor, createPgDatabase } from './harness.mjs';

// The channel the client holds while a workspace is open: seven bindings.
function syncChannel(supabase, ws, events) {
  const filtered = ['nodes', 'edges', 'node_property_defs', 'comments', 'sidebar_pin_folders'];
  let channel = supabase.channel(`db-sync:${ws}`);
  for (const table of filtered) {
    channel = channel.on('postgres_changes', { event: '*', schema: 'public', table, filter: `workspace_id=eq.${ws}` }, (p) => events.push(p));
  }
  for (const table of ['node_placements', 'workspaces']) {
    channel = channel.on('postgres_changes', { event: '*', schema: 'public', table }, (p) => events.push(p));
  }
  return channel;
}

function subscribe(channel) {
  return new Promise((resolve) => {
    channel.subscribe((status, err) => {
      if (status !== 'SUBSCRIBED' && status !== 'CHANNEL_ERROR' && status !== 'TIMED_OUT') return;
      resolve({ status, err });
    });
  });
}

async function signedUp(base) {
  const supabase = client(base);
  const email = uniqueEmail();
  const { data, error } = await supabase.auth.signUp({ email, password: 'realtime-pass' });
  assert.equal(error, null);
  return { supabase, email, token: data.session.access_token };
}

for (const backend of backends) {
  describe(`workspaces and realtime on ${backend}`, () => {
    let server;
    before(async () => (server = await startServer({ backend })));
    after(async () => server?.stop());

    test('workspace endpoints: create, list, rename, delete, and who may do what', async () => {
      const a = await signedUp(server.base);
      const b = await signedUp(server.base);
      const created = await api(server.base, a.token, 'POST', '/api/workspaces', { name: '  첫 작업공간 ' });
      assert.equal(created.status, 200);
      const ws = created.json.workspace;
      assert.equal(ws.name, '첫 작업공간');
      assert.deepEqual(created.json.workspaces.map((w) => w.id), [ws.id]);

      const second = await api(server.base, a.token, 'POST', '/api/workspaces', { name: 'Second' });
      assert.deepEqual(second.json.workspaces.map((w) => w.name), ['첫 작업공간', 'Second']);

      const renamed = await api(server.base, a.token, 'PATCH', '/api/workspaces', { workspaceId: ws.id, name: '바뀐 이름' });
      assert.equal(renamed.status, 200);
      assert.equal(renamed.json.workspaces.find((w) => w.id === ws.id).name, '바뀐 이름');

      // Another user sees nothing of it and can change nothing.
      assert.deepEqual((await api(server.base, b.token, 'GET', '/api/workspaces')).json.workspaces, []);
      const cases = [
        ['PATCH', { workspaceId: ws.id, name: 'x' }, 404],
        ['DELETE', { workspaceId: ws.id }, 404],
      ];
      for (const [method, body, status] of cases) {
        const r = await api(server.base, b.token, method, '/api/workspaces', body);
        assert.equal(r.status, status, `${method} by a stranger`);
        assert.equal(typeof r.json.error, 'string');
      }
      // Bad input gets a clear error and changes nothing.
      for (const body of [{ name: '   ' }, { name: 42 }, {}, { name: 'x'.repeat(101) }]) {
        const r = await api(server.base, a.token, 'POST', '/api/workspaces', body);
        assert.equal(r.status, 400, JSON.stringify(body));
        assert.ok(r.json.error);
      }
      assert.equal((await api(server.base, a.token, 'PATCH', '/api/workspaces', { name: 'no id' })).status, 400);
      assert.equal((await api(server.base, a.token, 'GET', '/api/workspaces')).json.workspaces.length, 2);

      const deleted = await api(server.base, a.token, 'DELETE', '/api/workspaces', { workspaceId: ws.id });
      assert.equal(deleted.status, 200);
      assert.deepEqual(deleted.json.workspaces.map((w) => w.name), ['Second']);
    });

    test('db-sync channel subscribes with seven bindings and hears a rename; strangers are refused', async () => {
      const a = await signedUp(server.base);
      const b = await signedUp(server.base);
      const ws = (await api(server.base, a.token, 'POST', '/api/workspaces', { name: 'Synced' })).json.workspace.id;
      const other = (await api(server.base, b.token, 'POST', '/api/workspaces', { name: 'Not yours' })).json.workspace.id;

      const events = [];
      const channel = syncChannel(a.supabase, ws, events);
      const joined = await subscribe(channel);
      assert.equal(joined.status, 'SUBSCRIBED', String(joined.err));

      // Someone else's workspace change is not delivered through the unfiltered binding.
      await api(server.base, b.token, 'PATCH', '/api/workspaces', { workspaceId: other, name: 'still not yours' });
      await api(server.base, a.token, 'PATCH', '/api/workspaces', { workspaceId: ws, name: 'Renamed' });
      await waitFor(() => events.some((e) => e.table === 'workspaces' && e.eventType === 'UPDATE'), 15000, 'rename event');
      await new Promise((r) => setTimeout(r, 300));
      assert.ok(events.every((e) => e.new?.id !== other && e.old?.id !== other), 'no event of a stranger workspace');
      const update = events.find((e) => e.table === 'workspaces');
      assert.equal(update.schema, 'public');
      assert.equal(update.new.id, ws);

      // A stranger's join of the channel is refused.
      const strangerEvents = [];
      const refused = await subscribe(syncChannel(b.supabase, ws, strangerEvents));
      assert.equal(refused.status, 'CHANNEL_ERROR');
      await b.supabase.removeAllChannels();

      // Deleting the workspace is heard by its member.
      events.length = 0;
      await api(server.base, a.token, 'DELETE', '/api/workspaces', { workspaceId: ws });
      await waitFor(() => events.some((e) => e.table === 'workspaces' && e.eventType === 'DELETE'), 15000, 'delete event');
      await a.supabase.removeAllChannels();
    });

    test('a join without a valid token is refused', async () => {
      const a = await signedUp(server.base);
      const ws = (await api(server.base, a.token, 'POST', '/api/workspaces', { name: 'T' })).json.workspace.id;
      const anonymous = client(server.base);
      const result = await subscribe(syncChannel(anonymous, ws, []));
      assert.equal(result.status, 'CHANNEL_ERROR');
      await anonymous.removeAllChannels();
    });
  });
}

if (backends.includes('postgres')) {
  describe('two services on one PostgreSQL database', () => {
    let db, first, second;
    before(async () => {
      db = createPgDatabase();
      first = await startServer({ backend: 'postgres', databaseUrl: db.url });
      second = await startServer({ backend: 'postgres', databaseUrl: db.url });
    });
    after(async () => {
      await first?.stop();
      await second?.stop();
      db?.drop();
    });

    test('a change made through one is heard by a subscriber of the other', async () => {
      const a = await signedUp(first.base);
      const ws = (await api(first.base, a.token, 'POST', '/api/workspaces', { name: 'Shared' })).json.workspace.id;

      // The token from the first service is accepted by the second.
      const listener = client(second.base);
      const { data } = await listener.auth.signInWithPassword({ email: a.email, password: 'realtime-pass' });
      assert.ok(data.session);
      assert.equal((await api(second.base, a.token, 'GET', '/api/workspaces')).json.workspaces[0].id, ws);

      const events = [];
      assert.equal((await subscribe(syncChannel(listener, ws, events))).status, 'SUBSCRIBED');
      await api(first.base, a.token, 'PATCH', '/api/workspaces', { workspaceId: ws, name: 'Heard elsewhere' });
      await waitFor(() => events.some((e) => e.table === 'workspaces' && e.new?.id === ws), 15000, 'cross-service event');
      await listener.removeAllChannels();
    });
  });
}
