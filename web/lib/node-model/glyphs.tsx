import type { ReactElement, SVGProps } from 'react';

type IconProps = SVGProps<SVGSVGElement> & { size?: number };

function Stroke({ size = 16, children, ...rest }: IconProps & { children: React.ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export function ScallopIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <path d="M7 3h7l5 5v13H7a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" />
      <path d="M14 3v5h5" />
      <path d="M9 13h6M9 17h4" />
    </Stroke>
  );
}

export function SparklesIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <path d="M9 3l1.6 4.4L15 9l-4.4 1.6L9 15l-1.6-4.4L3 9l4.4-1.6z" />
      <path d="M17 13l.9 2.1L20 16l-2.1.9L17 19l-.9-2.1L14 16l2.1-.9z" />
    </Stroke>
  );
}

export function CodeIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <path d="M8 7l-5 5 5 5M16 7l5 5-5 5" />
    </Stroke>
  );
}

export function FlameIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <path d="M12 3c1 3.5 5 5.5 5 10a5 5 0 0 1-10 0c0-2.2 1-3.6 2.2-4.8.4 1.6 1.3 2.6 2.3 2.8C11 8.5 11.2 5.6 12 3z" />
    </Stroke>
  );
}

export function TableIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M3 10h18M3 15h18M9 10v10" />
    </Stroke>
  );
}

export function BoardIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <circle cx="6" cy="6" r="2.2" />
      <circle cx="18" cy="8" r="2.2" />
      <circle cx="10" cy="18" r="2.2" />
      <path d="M8 6.6l7.9 1M7.1 8l2.2 7.9M16.4 9.7L11.7 16.4" />
    </Stroke>
  );
}

export function CalendarIcon(p: IconProps) {
  return (
    <Stroke {...p}>
      <rect x="3" y="5" width="18" height="16" rx="2" />
      <path d="M3 10h18M8 3v4M16 3v4" />
    </Stroke>
  );
}

type Glyph = (p: IconProps) => ReactElement;

const TYPE_GLYPHS: Record<string, Glyph> = {
  페이지: ScallopIcon,
  문서: ScallopIcon,
  스킬: SparklesIcon,
  코드: CodeIcon,
  soul: FlameIcon,
  테이블: TableIcon,
  그래프: BoardIcon,
  캘린더: CalendarIcon,
};

const VIEW_GLYPHS: Record<string, Glyph> = {
  코드: CodeIcon,
  테이블: TableIcon,
  그래프: BoardIcon,
  캘린더: CalendarIcon,
};

/** Which glyph a node shows, by name (shared with the tests). */
export function nodeTypeGlyphKey(type: string | null | undefined, view?: string | null): string {
  // A soul node's natural surface is code; it keeps its own flame there.
  if (type === 'soul' && (view === '코드' || !view)) return 'type:soul';
  if (view && view !== '페이지') {
    if (VIEW_GLYPHS[view]) return `view:${view}`;
    if (type && TYPE_GLYPHS[type]) return `type:${type}`;
    return 'type:페이지';
  }
  if (type && TYPE_GLYPHS[type]) return `type:${type}`;
  return 'type:페이지';
}

export function nodeTypeGlyph(type: string | null | undefined, view?: string | null, props: IconProps = {}): ReactElement {
  const key = nodeTypeGlyphKey(type, view);
  const [kind, name] = [key.slice(0, key.indexOf(':')), key.slice(key.indexOf(':') + 1)];
  const G = (kind === 'view' ? VIEW_GLYPHS : TYPE_GLYPHS)[name];
  return <G {...props} />;
}
