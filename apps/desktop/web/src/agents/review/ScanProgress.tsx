import { useEffect, useState } from 'react';

/**
 * What a running scan shows: the scan command reports nothing until it ends and
 * cannot be stopped, so the screen says that it works and for how long.
 */
export function ScanProgress({ startedAt }: { startedAt: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  return (
    <div className="review-scan__progress" data-testid="scan-progress">
      <progress aria-label="扫描进行中" />
      <span role="status">正在扫描仓库，已用 {seconds} 秒</span>
    </div>
  );
}
