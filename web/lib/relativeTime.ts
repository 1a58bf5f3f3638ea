/** "방금 전", "<n>분 전", "<n>시간 전", "<n>일 전", then a Korean month-day date. */
export function relativeTime(t: string | number | Date | null | undefined, now: number = Date.now()): string {
  if (t === null || t === undefined || t === '') return '';
  const time = t instanceof Date ? t.getTime() : typeof t === 'number' ? t : Date.parse(t);
  if (!Number.isFinite(time)) return '';
  const m = Math.floor((now - time) / 60_000);
  if (m < 1) return '방금 전';
  if (m < 60) return `${m}분 전`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}시간 전`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d}일 전`;
  return new Date(time).toLocaleDateString('ko-KR', { month: 'short', day: 'numeric' });
}

/** The home greeting for a local hour. */
export function greetingForHour(hour: number): string {
  if (hour < 5) return '고요한 밤이에요';
  if (hour < 12) return '좋은 아침이에요';
  if (hour < 18) return '좋은 오후예요';
  return '좋은 저녁이에요';
}
