// First-load JavaScript of an exported page: every script the HTML references, gzip-compressed.
// Usage: node scripts/bundle-size.mjs [page html, default out/index.html]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const html = process.argv[2] ?? 'out/index.html';
const root = path.dirname(path.resolve('out/index.html'));
const text = fs.readFileSync(html, 'utf8');
// noModule polyfills are skipped by every browser that runs modules, so they are not counted.
const tags = [...text.matchAll(/<script([^>]*)\ssrc="([^"]+)"([^>]*)>/g)];
const srcs = [...new Set(tags.filter((m) => !/nomodule/i.test(m[1] + m[3])).map((m) => m[2]))];
let raw = 0;
let gz = 0;
for (const src of srcs) {
  const data = fs.readFileSync(path.join(root, src.split('?')[0]));
  raw += data.length;
  gz += zlib.gzipSync(data, { level: 9 }).length;
}
const inline = [...text.matchAll(/<script(?![^>]*\ssrc=)[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('');
const inlineGz = zlib.gzipSync(Buffer.from(inline), { level: 9 }).length;
const kb = (n) => (n / 1024).toFixed(1);
console.log(`${html}: ${srcs.length} scripts, ${kb(raw)} KB raw, ${kb(gz)} KB gzip; inline scripts ${kb(inlineGz)} KB gzip`);
