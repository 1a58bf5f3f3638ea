// Serves the static export the way the shell's page scheme does: a path, then path.html,
// then path/index.html, then the root page for everything else.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
};

export function resolveAsset(root, urlPath) {
  let p = decodeURIComponent(urlPath.split('?')[0].split('#')[0]);
  p = p.replace(/\/+$/, '').replace(/^\/+/, '');
  if (p.split('/').some((seg) => seg === '..' || seg === '.')) return path.join(root, 'index.html');
  const candidates = p === '' ? ['index.html'] : [p, `${p}.html`, `${p}/index.html`, 'index.html'];
  for (const c of candidates) {
    const f = path.join(root, c);
    if (fs.existsSync(f) && fs.statSync(f).isFile()) return f;
  }
  return path.join(root, 'index.html');
}

// `rewrite` swaps the service address baked into the scripts for the one a test started.
export function startStaticServer(root, port = 0, rewrite = null) {
  const server = http.createServer((req, res) => {
    const file = resolveAsset(root, req.url ?? '/');
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(500);
        res.end();
        return;
      }
      if (rewrite && file.endsWith('.js')) data = Buffer.from(data.toString('utf8').split(rewrite.from).join(rewrite.to));
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const root = process.argv[2];
  const port = Number(process.argv[3] ?? 3000);
  startStaticServer(root, port).then((s) => console.log(`serving ${root} on http://127.0.0.1:${s.address().port}`));
}
