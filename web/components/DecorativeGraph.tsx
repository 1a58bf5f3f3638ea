const CARDS = [
  { label: 'Project', title: 'Tessamer launch', text: 'Landing, app domain, Mac release', pos: { top: '40%', left: '42%' }, main: true },
  { label: 'Decision', title: 'Public site', text: 'Root domain explains the product', pos: { top: '14%', left: '8%' } },
  { label: 'Source', title: 'Release manifest', text: 'Latest Mac build stays linked', pos: { top: '7%', right: '5%' } },
  { label: 'Person', title: 'Team context', text: 'What changed, who decided, why', pos: { top: '56%', left: '4%' } },
  { label: 'Agent', title: 'Codex session', text: 'Starts with prior project memory', pos: { top: '45%', right: '4%' } },
  { label: 'Context', title: 'MCP memory', text: 'Shared graph for connected tools', pos: { bottom: '6%', left: '36%' } },
];

// Card centres in drawing units: project (421,270), decision (148,120), source (634,90),
// person (118,360), agent (642,300), context (361,480).
const LINES = [
  { d: 'M421 270 C 330 250, 240 150, 148 120', dashed: false },
  { d: 'M421 270 C 500 220, 560 110, 634 90', dashed: false },
  { d: 'M421 270 C 330 300, 220 360, 118 360', dashed: false },
  { d: 'M421 270 C 500 290, 580 300, 642 300', dashed: false },
  { d: 'M421 270 C 410 350, 370 410, 361 480', dashed: false },
  { d: 'M148 120 C 110 200, 100 290, 118 360', dashed: true },
  { d: 'M634 90 C 690 150, 690 240, 642 300', dashed: true },
];

export function DecorativeGraph() {
  return (
    <div aria-hidden="true" style={{ position: 'relative', width: '100%', maxWidth: 760, aspectRatio: '760 / 560', margin: '0 auto', pointerEvents: 'none' }}>
      <svg viewBox="0 0 760 560" width="100%" height="100%" style={{ position: 'absolute', inset: 0 }}>
        <defs>
          <pattern id="login-grid" width="38" height="38" patternUnits="userSpaceOnUse">
            <path d="M38 0H0V38" fill="none" stroke="#17252b" strokeOpacity="0.08" strokeWidth="1" />
          </pattern>
        </defs>
        <rect width="760" height="560" fill="url(#login-grid)" />
        {LINES.map((l, i) => (
          <path
            key={i}
            d={l.d}
            fill="none"
            stroke="#17252b"
            strokeWidth={1.5}
            strokeOpacity={l.dashed ? 0.35 : 0.7}
            strokeDasharray={l.dashed ? '5 6' : undefined}
          />
        ))}
      </svg>
      {CARDS.map((c) => (
        <div
          key={c.label}
          style={{
            position: 'absolute',
            ...c.pos,
            width: c.main ? '27%' : '23%',
            padding: c.main ? '12px 14px' : '10px 12px',
            background: c.main ? '#f4f9fb' : '#e9f3f6',
            border: `${c.main ? 2 : 1.5}px solid #17252b`,
            boxShadow: c.main ? '4px 4px 0 #17252b' : 'none',
          }}
        >
          <div style={{ fontSize: 10, letterSpacing: '0.14em', textTransform: 'uppercase', opacity: 0.7 }}>{c.label}</div>
          <div style={{ fontWeight: 700, fontSize: c.main ? 15 : 13, margin: '2px 0' }}>{c.title}</div>
          <div style={{ fontSize: 12, opacity: 0.8 }}>{c.text}</div>
        </div>
      ))}
    </div>
  );
}
