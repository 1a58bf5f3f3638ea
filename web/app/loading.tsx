export default function Loading() {
  return (
    <div className="skeleton" aria-hidden="true">
      <div className="sb">
        <div className="blk" style={{ width: '60%' }} />
        <div className="blk" style={{ width: '80%' }} />
        <div className="blk" style={{ width: '70%' }} />
        <div className="blk" style={{ width: '50%' }} />
      </div>
      <div className="main" />
    </div>
  );
}
