import { useCallback, useEffect, useRef, useState } from 'react';
import { toBridgeError } from '../bridge/errors';
import { dismissReconcileHint, isReconcileHintDismissed } from '../app/onboardingHints';
import { contractCheck as bridgeContractCheck } from '../bridge/desktopBridge';
import type { ContractReport } from '../bridge/types';

export interface ContractViewProps {
  readOnly: boolean;
  hasCompletedTask: boolean;
  check?: () => Promise<ContractReport>;
}

export function severityLabel(severity: string): string {
  if (severity === 'error') return '阻断';
  if (severity === 'warning') return '警告';
  return '提示';
}

export function ContractView({ hasCompletedTask, check = bridgeContractCheck }: ContractViewProps) {
  const [report, setReport] = useState<ContractReport | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(() => isReconcileHintDismissed());
  const running = useRef(false);
  const shown = useRef(true);

  const runCheck = useCallback(async () => {
    // The button is disabled while a check runs; this also holds for two clicks in one frame.
    if (running.current) return;
    running.current = true;
    setLoading(true);
    setError(null);
    try {
      const next = await check();
      if (shown.current) setReport(next);
    } catch (failure) {
      if (shown.current) setError(toBridgeError(failure).message);
    } finally {
      running.current = false;
      if (shown.current) setLoading(false);
    }
  }, [check]);

  useEffect(() => {
    shown.current = true;
    void runCheck();
    return () => {
      shown.current = false;
    };
    // Checks when the screen opens; later only on the button.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const findings = report?.findings ?? [];
  const blocking = findings.filter((f) => f.severity === 'error').length;
  const warnings = findings.filter((f) => f.severity === 'warning').length;
  const total = findings.length;
  const noteShown = report !== null && hasCompletedTask && total > 0 && !dismissed;

  return (
    <section className="contract-view" data-testid="contract-view" aria-label="Project Contract 规范">
      <header className="view-heading contract-view__heading">
        <h1>规范</h1>
        <p>
          Project Contract（<code>.bresk/project.yaml</code>）声明项目身份、文档角色映射与检查策略。 校验离线且确定，结果与{' '}
          <code>mirl contract check</code> 一致。
        </p>
        <button type="button" className="line-action" disabled={loading} onClick={() => void runCheck()}>
          {loading ? '检查中…' : '重新检查'}
        </button>
      </header>
      {error ? (
        <p className="contract-view__error" role="alert">
          {error}
        </p>
      ) : null}
      {noteShown ? (
        <div className="contract-view__note" role="note">
          <strong>对账发现 {total} 处不一致。</strong>
          <span>
            它用 Git 物证核对任务与代码的实际状态，<strong>只报告，不改写你的完成状态</strong>；每条建议都由你确认。
          </span>
          <button
            type="button"
            className="text-action"
            onClick={() => {
              dismissReconcileHint();
              setDismissed(true);
            }}
          >
            知道了
          </button>
        </div>
      ) : null}
      {report ? (
        <>
          <div className="contract-view__pills">
            <span className={blocking > 0 ? 'contract-pill contract-pill--error' : 'contract-pill contract-pill--ok'}>
              {blocking > 0 ? `${blocking} 项阻断` : '无阻断发现'}
            </span>
            <span className="contract-pill">{warnings} 项警告</span>
            <span className="contract-pill">策略：{report.enforcement}</span>
            {report.contract_path ? (
              <code className="contract-pill contract-pill--path">{report.contract_path}</code>
            ) : null}
          </div>
          {total === 0 ? (
            <p role="status">规范检查通过，没有发现。</p>
          ) : (
            <ul className="contract-view__findings">
              {findings.map((finding, index) => (
                <li key={`${index}:${finding.rule}`} className={`contract-finding contract-finding--${finding.severity}`}>
                  <span className={`contract-tag contract-tag--${finding.severity}`}>{severityLabel(finding.severity)}</span>{' '}
                  <code>{finding.rule}</code> <span>{finding.message}</span>
                  {finding.path ? (
                    <>
                      {' '}
                      <code>{finding.path}</code>
                    </>
                  ) : null}
                </li>
              ))}
            </ul>
          )}
          {report.contract_path === null ? (
            <p className="contract-view__closing">
              当前项目没有 <code>.bresk/project.yaml</code>。在项目目录运行 <code>mirl project adopt</code> 可以扫描文档并生成提案。
            </p>
          ) : null}
        </>
      ) : null}
    </section>
  );
}
