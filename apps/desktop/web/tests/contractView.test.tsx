import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';

afterEach(cleanup);
import { ContractView } from '../src/agents/ContractView';
import type { ContractReport } from '../src/bridge/types';

const report: ContractReport = {
  contract_path: '.bresk/project.yaml',
  enforcement: 'guided',
  findings: [{ rule: 'A', severity: 'warning', message: 'm', path: null }],
};

describe('ContractView', () => {
  it('keeps the reconciliation note hidden without a completed task', async () => {
    localStorage.clear();
    render(<ContractView readOnly={false} hasCompletedTask={false} check={vi.fn(async () => report)} />);
    await screen.findByText('1 项警告');
    expect(screen.queryByText(/对账发现/)).toBeNull();
  });

  it('a failed check shows the message and keeps the last report', async () => {
    const check = vi.fn<() => Promise<ContractReport>>().mockResolvedValueOnce(report).mockRejectedValueOnce(new Error('invalid contract'));
    render(<ContractView readOnly={false} hasCompletedTask check={check} />);
    await screen.findByText('1 项警告');
    screen.getByRole('button', { name: '重新检查' }).click();
    expect((await screen.findByRole('alert')).textContent).toBe('invalid contract');
    expect(screen.getByText('1 项警告')).toBeTruthy();
  });
});
