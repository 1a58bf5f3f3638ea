export default function ConnectHermes() {
  return <div className="placeholder-page">에이전트 연결 페이지를 준비하고 있어요.</div>;
}
