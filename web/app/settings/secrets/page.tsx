export default function SettingsSecrets() {
  return <div className="placeholder-page">시크릿 설정 페이지를 준비하고 있어요.</div>;
}
