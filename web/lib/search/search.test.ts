import { describe, expect, it } from 'vitest';
import { bodyPreview, hitContext, highlightSegments, resultItems, searchPath, type SearchHit } from './search';
import { normalizeTableContent } from '../tableContent';

const hit = (id: string, updatedAt: string): SearchHit => ({ id, title: id, icon: null, type: '문서', view: '페이지', groups: [], updatedAt });

describe('highlightSegments', () => {
  it.each([
    ['Alpha alp', 'al', [['Al', true], ['pha ', false], ['al', true], ['p', false]]],
    ['aaaa', 'aa', [['aa', true], ['aa', true]]],
    ['aaa', 'aa', [['aa', true], ['a', false]]],
    ['회의록 회의', '회의', [['회의', true], ['록 ', false], ['회의', true]]],
    ['text', '  ', [['text', false]]],
    ['text', 'zz', [['text', false]]],
  ])('%s / %s', (text, q, expected) => {
    expect(highlightSegments(text, q).map((s) => [s.text, s.hit])).toEqual(expected);
  });
});

describe('resultItems', () => {
  const results = { views: [{ id: 'v', name: 'v', layout: 'board' }], nodes: [hit('lastweek', '2025-03-01T00:00:00Z'), hit('yesterday', '2025-03-07T00:00:00Z')] };
  it('keeps the service order for relevance', () => {
    expect(resultItems(results, 'relevance').map((i) => (i.kind === 'view' ? i.view.id : i.node.id))).toEqual(['v', 'lastweek', 'yesterday']);
  });
  it('sorts hits by edit time, views staying first', () => {
    expect(resultItems(results, 'edited').map((i) => (i.kind === 'view' ? i.view.id : i.node.id))).toEqual(['v', 'yesterday', 'lastweek']);
  });
});

describe('hitContext', () => {
  it.each([
    [{ parentTitle: '부모', groups: ['A'] }, '부모'],
    [{ groups: ['미분류'] }, ''],
    [{ groups: ['A', '미분류', 'B'] }, 'A · B'],
  ])('%j', (h, expected) => expect(hitContext(h)).toBe(expected));
});

describe('searchPath', () => {
  it('trims the query and adds titleOnly only when on', () => {
    expect(searchPath('w', ' ab ', false)).toBe('/api/search?workspaceId=w&q=ab');
    expect(searchPath('w', 'ab', true)).toBe('/api/search?workspaceId=w&q=ab&titleOnly=1');
  });
});

describe('bodyPreview', () => {
  it('caps at 120 blocks and marks the rest', () => {
    const body = Array.from({ length: 200 }, (_, i) => `line ${i}`).join('\n');
    const p = bodyPreview(body);
    expect(p.blocks).toHaveLength(120);
    expect(p.truncated).toBe(true);
    expect(bodyPreview(Array.from({ length: 120 }, () => 'x').join('\n')).truncated).toBe(false);
  });
  it('reads each kind of line', () => {
    const body = [
      '# Title',
      '### Small **bold**',
      '',
      '- [ ] open',
      '* [x] done',
      '- bullet with [link](http://x)',
      '12. numbered',
      '> quoted _it_',
      '---',
      '![alt](a.png)',
      '<img src="x">',
      '<div data-subnode="abc">Child</div>',
      '<div data-subnode="abc"></div>',
      '```js',
      '  indented()',
      '```',
      'plain `code` text',
      '<span></span>',
      '```',
      'open at end',
    ].join('\n');
    expect(bodyPreview(body).blocks).toEqual([
      { kind: 'heading', level: 1, text: 'Title' },
      { kind: 'heading', level: 3, text: 'Small bold' },
      { kind: 'todo', done: false, text: 'open' },
      { kind: 'todo', done: true, text: 'done' },
      { kind: 'bullet', text: 'bullet with link' },
      { kind: 'numbered', text: 'numbered' },
      { kind: 'quote', text: 'quoted it' },
      { kind: 'rule' },
      { kind: 'image' },
      { kind: 'image' },
      { kind: 'subpage', text: 'Child' },
      { kind: 'subpage', text: '하위 노드' },
      { kind: 'code', text: '  indented()' },
      { kind: 'paragraph', text: 'plain code text' },
      { kind: 'code', text: 'open at end' },
    ]);
  });
});

describe('normalizeTableContent', () => {
  let n = 0;
  const id = () => `g${++n}`;
  it.each([
    [null, { columns: [], rows: [] }],
    ['text', { columns: [], rows: [] }],
    [
      { columns: [{ id: 'a', name: 'A', width: 80.6 }, { name: 'B', width: -3 }, 7], rows: [{ id: 'r', cells: { a: 1, gone: 'x' } }, 'bad', {}] },
      {
        columns: [{ id: 'a', name: 'A', width: 81 }, { id: 'g1', name: 'B' }],
        rows: [
          { id: 'r', cells: { a: '1', g1: '' } },
          { id: 'g2', cells: { a: '', g1: '' } },
        ],
      },
    ],
  ])('%j', (raw, expected) => {
    n = 0;
    expect(normalizeTableContent(raw, id)).toEqual(expected);
  });
});
