const CARDS = [
  { label: 'Project', title: 'Tessamer launch', text: 'Landing, app domain, Mac release', pos: { top: '40%', left: '42%' }, main: true },
  { label: 'Decision', title: 'Public site', text: 'Root domain explains the product', pos: { top: '14%', left: '8%' } },
  { label: 'Source', title: 'Release manifest', text: 'Latest Mac build stays linked', pos: { top: '7%', right: '5%' } },
  { label: 'Person', title: 'Team context', text: 'What changed, who decided, why', pos: { top: '56%', left: '4%' } },
  { label: 'Agent', title: 'Codex session', text: 'Starts with prior project memory', pos: { top: '45%', right: '4%' } },
  { label: 'Context', title: 'MCP memory', text: 'Shared graph for connected tools', pos: { bottom: '6%', left: '36%' } },
];

const LINES = [
  { d: 'M380 260 C 300 200, 220 150, 160 120', dashed: false },
  { d: 'M420 250 C 500 160, 580 110, 650 80', dashed: false },
  { d: 'M360 290 C 260 320, 170 330, 110 340', dashed: false },
  { d: 'M450 280 C 540 270, 600 260, 660 270', dashed: false },
  { d: 'M400 300 C 380 380, 360 440, 350 500', dashed: false },
  { d: 'M160 130 C 130 220, 110 280, 100 330', dashed: true },
  { d: 'M650 100 C 690 160, 690 210, 670 260', dashed: true },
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
