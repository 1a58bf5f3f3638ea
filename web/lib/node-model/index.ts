export * from './types';
export * from './system';
export * from './views';
export * from './reconcile';
export * from './colors';
export * from './author';
export { nodeTypeGlyph, nodeTypeGlyphKey, ScallopIcon, TableIcon, BoardIcon, CalendarIcon } from './glyphs';
