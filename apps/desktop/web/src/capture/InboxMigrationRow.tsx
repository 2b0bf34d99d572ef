import { useRef, useState } from 'react';
import { desktopHost } from '../bridge/hostContract';
import './capture.css';

export interface InboxMigrationResult {
  migrated: number;
  archived_to: string;
}

/** The file name at the end of a path, with either kind of separator. */
function lastComponent(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

export function migrationReport(result: InboxMigrationResult): string {
  return result.migrated > 0
    ? `已迁移 ${result.migrated} 条随记到收件箱，原文件改名 ${lastComponent(result.archived_to)}`
    : '没有需要迁移的随记（inbox.md 不存在或为空）';
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function readResult(value: unknown): InboxMigrationResult {
  const record = (value ?? {}) as Record<string, unknown>;
  if (typeof record.migrated !== 'number') throw new Error('capture_migrate_inbox.migrated 格式无效');
  if (typeof record.archived_to !== 'string') throw new Error('capture_migrate_inbox.archived_to 格式无效');
  return { migrated: record.migrated, archived_to: record.archived_to };
}

/** The settings row that moves the legacy inbox.md notes into the library once; desktop host only. */
export function InboxMigrationRow() {
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState('');
  // Read synchronously, so two presses in one moment start one run.
  const inFlight = useRef(false);

  const host = desktopHost();
  if (!host) return null;

  const migrate = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setReport('');
    setRunning(true);
    try {
      setReport(migrationReport(readResult(await host.invoke('capture_migrate_inbox'))));
    } catch (failure) {
      setReport(`迁移失败：${failureText(failure)}`);
    } finally {
      inFlight.current = false;
      setRunning(false);
    }
  };

  return (
    <>
      <h3>随记迁移</h3>
      <div className="setting-row">
        <div className="setting-row__text">
          <span className="setting-row__title">
            <strong>把旧随记（inbox.md）并入收件箱</strong>
          </span>
          <span className="setting-row__note">
            随记的事实源已迁入阅读库（与文章同库、随同步）。执行后 ~/.mirl/inbox.md 里的每一条都会成为收件箱随记，原文件改名留档；重复执行是安全的。
          </span>
        </div>
        <button type="button" className="text-action" disabled={running} onClick={() => void migrate()}>
          {running ? '迁移中…' : '立即迁移'}
        </button>
      </div>
      {report !== '' ? (
        <p className="inbox-migration__report" role="status" data-testid="inbox-migration-report">
          {report}
        </p>
      ) : null}
    </>
  );
}
