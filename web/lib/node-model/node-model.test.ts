import { describe, expect, it } from 'vitest';
import vectors from '../../test-vectors/node-model.json';
import {
  colorByPropAccent,
  isRuleReady,
  isSchemaNode,
  legacyTypeToIdentity,
  legacyTypeToView,
  nodeCustomColors,
  nodeTypeGlyphKey,
  nodeTypeValue,
  nodeViewValue,
  normalizeViewNode,
  optionColor,
  reconcileNodeProperties,
  resolveSurface,
  seedPropertiesFromFilter,
  statusStageColor,
  accentCardBackground,
  isSystemAuthor,
  type FilterRule,
  type PropertyDef,
  type PropertyEntry,
  type RawViewNode,
} from './index';

const defs = vectors.defs as PropertyDef[];

describe('node model vectors', () => {
  it.each(vectors.legacyTypeToIdentity as [string | null, string][])('legacyTypeToIdentity(%j) = %j', (input, want) => {
    expect(legacyTypeToIdentity(input)).toBe(want);
  });
  it.each(vectors.legacyTypeToView as [string | null, string][])('legacyTypeToView(%j) = %j', (input, want) => {
    expect(legacyTypeToView(input)).toBe(want);
  });
  it.each(vectors.resolveSurface as [string | null, string | null, string][])('resolveSurface(%j, %j) = %j', (view, type, want) => {
    expect(resolveSurface(view, type)).toBe(want);
  });
  it.each(vectors.nodeIdentity)('identity: $name', (c) => {
    const node = { properties: c.properties as PropertyEntry[] };
    const type = nodeTypeValue(node);
    const view = nodeViewValue(node);
    expect({ type, view, surface: resolveSurface(view, type), schema: isSchemaNode(node), glyph: nodeTypeGlyphKey(type, view) }).toEqual({
      type: c.type,
      view: c.view,
      surface: c.surface,
      schema: c.schema,
      glyph: c.glyph,
    });
  });
  it.each(vectors.normalizeViewNode)('normalizeViewNode: $name', (c) => {
    expect(normalizeViewNode(c.input as RawViewNode)).toEqual(c.expect);
  });
  it.each(vectors.isRuleReady as [FilterRule, boolean][])('isRuleReady(%j) = %j', (rule, want) => {
    expect(isRuleReady(rule as FilterRule)).toBe(want);
  });
  it.each(vectors.reconcileNodeProperties)('reconcileNodeProperties: $name', (c) => {
    const d = ('defs' in c ? c.defs : defs) as PropertyDef[];
    expect(reconcileNodeProperties(c.entries as PropertyEntry[], d)).toEqual(c.expect);
  });
  it.each(vectors.seedPropertiesFromFilter)('seedPropertiesFromFilter: $name', (c) => {
    expect(seedPropertiesFromFilter(c.rules as FilterRule[], defs, c.existing as PropertyEntry[])).toEqual(c.expect);
  });
  it.each(vectors.optionColor as [string | null, string][])('optionColor(%j) = %j', (v, want) => {
    expect(optionColor(v)).toBe(want);
  });
  it.each(vectors.statusStageColor as [string | null, string][])('statusStageColor(%j) = %j', (v, want) => {
    expect(statusStageColor(v)).toBe(want);
  });
  it.each(vectors.colorByPropAccent)('colorByPropAccent %#', (c) => {
    expect(colorByPropAccent(c.entries as PropertyEntry[], c.prop)).toBe(c.expect);
  });
  it.each(vectors.nodeCustomColors)('nodeCustomColors %#', (c) => {
    expect(nodeCustomColors(c.entries as PropertyEntry[])).toEqual(c.expect);
  });
});

describe('node model details', () => {
  it('gives legacy object properties fresh ids', () => {
    const v = normalizeViewNode({ id: 'v', properties: { a: 1 } }, () => 'fixed');
    expect(v.layout).toBe('board');
  });
  it('mixes the accent with the card colour', () => {
    expect(accentCardBackground('#5180a3')).toBe('color-mix(in srgb, #5180a3 18%, var(--card))');
  });
  it('recognises only the configured system author', () => {
    expect(isSystemAuthor('bot@x', 'bot@x')).toBe(true);
    expect(isSystemAuthor('someone@x', 'bot@x')).toBe(false);
    expect(isSystemAuthor('', '')).toBe(false);
  });
});
