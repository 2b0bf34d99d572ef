import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { dismissAgentHint, isAgentHintDismissed } from '../app/onboardingHints';
import { appSettingsStore } from '../app/settings';
import { trackEvent, trackPageView } from '../app/tracking';
import { currentServerCapabilities, hasDesktopHost, usingProjectServer, type TransportKind } from '../bridge/transport';
import { unrankedGroupCount } from '../board/taskGroups';
import { CommandBar } from './CommandBar';
import { contextKeyOf, createCompletionFlow, enrolmentFollowUp, type CompletionFlow, type FlowState } from './completionFlow';
import { Icon } from './Icon';
import { LoadingState } from './LoadingState';
import { MobileTabBar } from './MobileTabBar';
import { primaryNavViews, type NavCounts, type ViewId } from './navigation';
import { Sidebar } from './Sidebar';
import { StatusBanner } from './StatusBanner';
import type { QuickArrival } from './BoardPlaceholder';
import type { ShellController, ShellSnapshot } from './shellController';
import type { BoardTask } from '../bridge/types';
import type { BoardScreenProps } from './BoardPlaceholder';
import { CreateTaskFileOffer, GoalView } from '../board/GoalView';
import { OutcomeDialog } from '../board/OutcomeDialog';
import { CompleteConfirmDialog } from '../board/CompleteConfirmDialog';
import { PriorityScopeDialog } from '../board/PriorityScopeDialog';
import { QuadrantView } from '../board/QuadrantView';
import { ProjectPicker } from './ProjectPicker';
import { ColumnSetupDialog } from '../board/columnSetup/ColumnSetupDialog';
import { columnSetupOptions, previewAdopt, previewColumns } from '../bridge/desktopBridge';
import { enrolledView, saveEnrollment, useSourceEnrollmentState } from '../board/sources/enrollment';
import { BrokenSourcesNotice, brokenSources, unreadableSources } from '../board/sources/UnreadableSources';
import { SourceControls } from '../board/sources/SourceControls';
import { SourceEnrollDialog } from '../board/sources/SourceEnrollDialog';
import { SourcePreview } from '../board/sources/SourcePreview';
import { BatchAdoptDialog } from '../board/sources/BatchAdoptDialog';
import { OnboardingWizard } from './onboarding/OnboardingWizard';
import { ProviderSettingsDialog } from './settings/ProviderSettingsDialog';
import { SettingsDialog } from './settings/SettingsDialog';
import { CaptureView } from '../capture/CaptureView';
import { InboxMigrationRow } from '../capture/InboxMigrationRow';
import { createAiFeedController, useAiFeed } from '../agents/aiFeedController';
import { AiView } from '../agents/AiView';
import { ContractView } from '../agents/ContractView';
import { ReviewView } from '../agents/review/ReviewView';
import { OverviewView } from '../workspaces/OverviewView';
import { WorkspacesView } from '../workspaces/WorkspacesView';
import { InboxScreen } from '../reading/export/InboxScreen';
import { followNewTaskSource, soleManagedSource } from './newTaskSource';
import { installTooltips } from './tooltips';
import { Reader } from '../reading/reader/Reader';
import { createReadingLibraryController, useReadingLibrary } from '../reading/readingLibraryController';
import { ensureSyncWatch, loadSyncConfig } from '../reading/sync/readingSync';

export interface AppShellProps {
  /** The transport chosen at entry, shown on the root for tests and diagnostics. */
  transport?: TransportKind;
  /** The board controller hook; the shell creates exactly one. */
  useController: () => ShellController;
  /** Screens mounted by later steps; a placeholder stands in until then. */
  screens?: Partial<Record<'goal' | 'quadrant', (props: BoardScreenProps) => ReactNode>>;
  /** For test pages that open a screen without its entry point; the window itself always starts on goal. */
  initialView?: ViewId;
}

function FlowDialogs({ flow, state, busyKeys }: { flow: CompletionFlow; state: FlowState; busyKeys: ReadonlySet<string> }) {
  const busy = (id: string | null) => id !== null && busyKeys.has(`task:${id}`);
  return (
    <>
      {state.outcome ? (
        <OutcomeDialog
          key={state.outcome.key}
          task={state.outcome.task as BoardTask}
          initialOutcome="done"
          busy={busy(state.outcome.task.id)}
          onCancel={flow.cancelOutcome}
          onConfirm={(choice) => void flow.confirmOutcome(choice)}
        />
      ) : null}
      {state.confirm ? (
        <CompleteConfirmDialog
          task={state.confirm as BoardTask}
          busy={busy(state.confirm.id)}
          onCancel={flow.cancelConfirm}
          onConfirm={() => void flow.confirmComplete()}
        />
      ) : null}
      {state.priorityScope ? (
        <PriorityScopeDialog
          task={state.priorityScope.task as BoardTask}
          descendantCount={state.priorityScope.descendantCount}
          priority={state.priorityScope.priority}
          busy={busy(state.priorityScope.task.id)}
          onCancel={flow.cancelPriorityScope}
          onConfirm={(scope) => void flow.confirmPriorityScope(scope)}
        />
      ) : null}
    </>
  );
}

function viewLabel(view: ViewId): string {
  return primaryNavViews.find((v) => v.id === view)?.label ?? '任务看板';
}

function Placeholder({ title }: { title: string }) {
  return (
    <section className="view-empty" data-testid="view-placeholder">
      <h1>{title}</h1>
    </section>
  );
}

export function AppShell({ transport, useController, screens = {}, initialView = 'goal' }: AppShellProps) {
  const controller = useController();
  const [settings] = appSettingsStore();
  const [view, setView] = useState<ViewId>(initialView);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [providerOpen, setProviderOpen] = useState(false);
  // The guide opens only from the settings, never by itself.
  const [wizardOpen, setWizardOpen] = useState(false);
  const [hintDismissed, setHintDismissed] = useState(() => isAgentHintDismissed());

  const snapshot: ShellSnapshot | null = controller.snapshot;
  // The reading library lives as long as the window, whatever view is shown.
  const [reading] = useState(() => createReadingLibraryController());
  const readingState = useReadingLibrary(reading);
  useEffect(() => () => reading.dispose(), [reading]);
  useEffect(() => installTooltips(document), []);
  useEffect(() => {
    void loadSyncConfig()
      .then((config) => (config ? ensureSyncWatch(config) : false))
      .catch(() => undefined);
  }, []);
  const [enrolAsked, setEnrolAsked] = useState(false);
  const [batchOpen, setBatchOpen] = useState(false);
  const enrolment = useSourceEnrollmentState(snapshot);
  // The boards see only the enrolled sources; with no decision yet, everything.
  const board = useMemo(() => (snapshot ? enrolledView(snapshot, enrolment.enrolled) : null), [snapshot, enrolment.enrolled]);
  const capabilities = currentServerCapabilities();
  const serverReadOnly = !hasDesktopHost() && capabilities !== null && !capabilities.writable;
  const readOnly = serverReadOnly || controller.sourceBusy;
  const contextKey = contextKeyOf(board);
  const selectedSource = board?.sources?.find((s) => s.path === board.selected_source) ?? null;
  // With all sources shown and only one of them managed, that one is the source of the review screen.
  const soleSource = board?.selected_source ? null : soleManagedSource(board);
  const reviewBoard = useMemo(
    () => (board && soleSource !== null ? { ...board, selected_source: soleSource } : board),
    [board, soleSource],
  );
  const reviewSource = reviewBoard?.sources?.find((s) => s.path === reviewBoard.selected_source) ?? null;
  // Triage writes to that same source: one managed file needs no choosing first.
  const triageSourceNeeded =
    Boolean(board?.sources) && (!reviewSource || reviewSource.status !== 'managed' || reviewSource.writable === false);
  // A board with a source that failed to read is watched, but not everything on it is in order.
  const broken = board ? brokenSources(board) : [];
  const sidebarStatus =
    board && broken.length > 0 && controller.status.syncState === 'watching'
      ? { ...controller.status, syncState: 'error' as const }
      : controller.status;
  const folderMissing = controller.status.syncState === 'missing';
  // A quick add lands where the board may be scrolled away: the board is told which cards it had before.
  const [arrival, setArrival] = useState<QuickArrival | null>(null);
  const quickAdd = async (body: string, column: string | null) => {
    // One pass by index, with no array per task: this runs before the card is drawn.
    const shownTasks = latest.current.snapshot?.tasks ?? [];
    const before = new Set<string>();
    for (let i = 0; i < shownTasks.length; i++) {
      const id = shownTasks[i]!.id;
      if (id !== null) before.add(id);
    }
    // The card is brought into view as soon as it is drawn ahead of the answer, and again
    // under its own id (the board follows the card drawn ahead into the answer).
    const adding = controller.addTask(body, column);
    setArrival((last) => ({ before, serial: (last?.serial ?? 0) + 1 }));
    const added = await adding;
    if (!added) setArrival(null);
    return added;
  };
  // Counted once per task list, without a list of the done tasks (and, run once a snapshot, by index:
  // an unoptimised for-of makes an object per step).
  const tasks = snapshot?.tasks;
  const completedCount = useMemo(() => {
    let n = 0;
    for (let i = 0; i < (tasks?.length ?? 0); i++) if (tasks![i]!.completed) n++;
    return n;
  }, [tasks]);
  const agentHintVisible = completedCount >= 3 && !hintDismissed;

  // The flow reads the latest render through this ref.
  const latest = useRef({ controller, snapshot, readOnly, contextKey, confirm: settings.confirmCompletion });
  latest.current = { controller, snapshot, readOnly, contextKey, confirm: settings.confirmCompletion };
  const flow = useMemo(
    () =>
      createCompletionFlow(
        {
          setCompleted: (...a) => latest.current.controller.setCompleted(...a),
          setPartial: (...a) => latest.current.controller.setPartial(...a),
          setFailed: (...a) => latest.current.controller.setFailed(...a),
          setPriority: (...a) => latest.current.controller.setPriority(...a),
          moveTask: (...a) => latest.current.controller.moveTask(...a),
          setLooseSources: (paths) => latest.current.controller.setLooseSources(paths),
          selectSource: (path) => latest.current.controller.selectSource(path),
        },
        {
          snapshot: () => latest.current.snapshot,
          looseSources: () => [...latest.current.controller.looseSources],
          confirmCompletion: () => latest.current.confirm,
          readOnly: () => latest.current.readOnly,
          contextKey: () => latest.current.contextKey,
          track: (name) => trackEvent(name),
        },
      ),
    [],
  );
  const flowState = useSyncExternalStore(flow.subscribe, flow.state, flow.state);
  // The agent feed lives as long as the shell, so its filters survive leaving the AI screen.
  const [aiController] = useState(() =>
    createAiFeedController({
      projectPath: snapshot?.project_path ?? null,
      onSnapshot: (next) => latest.current.controller.applySnapshot(next),
    }),
  );
  const aiFeed = useAiFeed(aiController);
  useEffect(() => {
    aiController.start();
    return () => aiController.dispose();
  }, [aiController]);
  useEffect(() => aiController.setProjectPath(snapshot?.project_path ?? null), [aiController, snapshot?.project_path]);
  useEffect(() => () => flow.dispose(), [flow]);
  useEffect(() => flow.noteContext(contextKey, controller.sourceBusy), [flow, contextKey, controller.sourceBusy]);

  useEffect(() => {
    const follow = enrolmentFollowUp({
      enrolled: enrolment.enrolled,
      selectedSource: snapshot?.selected_source ?? null,
      newTaskSource: controller.newTaskSource,
    });
    if (follow.clearSelection) void controller.selectSource(null);
    if (follow.clearNewTaskSource) controller.setNewTaskSource(null);
    // Runs when the enrolled set, the selection or the new-task source changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enrolment.enrolled, snapshot?.selected_source, controller.newTaskSource]);

  // The quick add follows the source picked under task sources, and takes the only one there is.
  const shownSelection = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (!board || controller.sourceBusy) return;
    const changed = shownSelection.current !== (board.selected_source ?? null);
    shownSelection.current = board.selected_source ?? null;
    const next = followNewTaskSource(board, changed, controller.newTaskSource);
    if (next !== undefined) controller.setNewTaskSource(next);
    // Runs when the board, its selection or the new-task source changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [board, controller.newTaskSource, controller.sourceBusy]);

  // A new view starts at its top, not at the scroll offset the previous one left.
  const contentRef = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (contentRef.current) contentRef.current.scrollTop = 0;
  }, [view]);

  useEffect(() => {
    trackPageView(`/${view}`);
    if (view === 'capture') void controller.refreshCaptures();
    if (view === 'reading') void reading.refresh();
    // Page views follow the view only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view]);

  // Notes stored from the capture sheet, a window of its own, reach the library
  // while this one shows the Inbox: it reads them again whenever the window
  // comes back to the person (focus, or shown again).
  useEffect(() => {
    if (view !== 'reading' && view !== 'capture') return;
    const back = () => {
      if (document.visibilityState !== 'visible') return;
      if (view === 'capture') void latest.current.controller.refreshCaptures();
      else void reading.refresh();
    };
    window.addEventListener('focus', back);
    document.addEventListener('visibilitychange', back);
    return () => {
      window.removeEventListener('focus', back);
      document.removeEventListener('visibilitychange', back);
    };
  }, [view, reading]);

  const setup = flowState.columnSetup;
  const setupSource = setup ? snapshot?.sources?.find((s) => s.path === setup.sourcePath) : undefined;
  const setupReadOnly =
    serverReadOnly ||
    Boolean(snapshot?.sources && (!setupSource || setupSource.status !== 'managed' || !setupSource.writable)) ||
    Boolean(setup && snapshot?.tasks.some((t) => t.source_path === setup.sourcePath && t.source_writable === false));

  const counts: NavCounts = {
    goal: board ? board.today.overdue.length + board.today.today.length : 0,
    quadrant: board ? unrankedGroupCount(board) : 0,
    ai: aiFeed.attention,
    reading: usingProjectServer() ? 0 : readingState.badge,
  };

  const changeView = (next: ViewId) => {
    setView(next);
    setSettingsOpen(false);
  };
  const openSettings = (section: string | null = null) => {
    setSettingsSection(section);
    setSettingsOpen(true);
    trackEvent('settings_open');
  };
  const chooseProject = () => {
    if (hasDesktopHost()) void controller.chooseProject();
    else setPickerOpen(true);
  };
  const refresh = () => void controller.refreshSnapshot();

  // The restore points of one source: it becomes the selected source, on the review screen.
  const openSourceHistory = (path: string) => {
    if (board?.selected_source !== path) void controller.selectSource(path);
    changeView('review');
  };

  const boardProps = (kind: 'goal' | 'quadrant'): BoardScreenProps | null =>
    board
      ? {
          snapshot: board,
          busyKeys: controller.busyKeys,
          readOnly,
          onSetCompleted: (id, completed) => flow.handleCheckbox(id, completed),
          onSetPartial: controller.setPartial,
          onSetFailed: controller.setFailed,
          onSetBody: readOnly ? undefined : controller.setBody,
          onMove: (id, column) => flow.handleMove(id, column),
          onConfigureColumns: (task, focus, start) => flow.openColumnSetup(task, focus, start),
          onSetPriority:
            kind === 'goal'
              ? (task, priority) => flow.handlePriority(task, priority)
              : (task, priority) => (task.id ? controller.setPriority(task.id, priority, 'subtree') : Promise.resolve(false)),
          onSetLooseSource: readOnly ? undefined : (path, enable) => flow.setLooseSource(path, enable),
          onOpenScan: () => changeView('review'),
          onCreateTaskFile: hasDesktopHost() ? () => void controller.createTaskFile() : undefined,
          onOpenHistory: openSourceHistory,
          arrival: kind === 'goal' ? arrival : null,
          writeNotice: controller.writeNotice,
        }
      : null;

  const content = (): ReactNode => {
    const http = usingProjectServer();
    if (view === 'overview') return <OverviewView />;
    if (view === 'workspaces') {
      return (
        <WorkspacesView
          onOpenProject={controller.openRegisteredProject}
          openProjectPath={snapshot?.project_path ?? null}
          openProjectMissing={folderMissing}
        />
      );
    }
    if (view === 'reading' && http) {
      return (
        <section className="view-empty">
          <p>HTTP 项目服务不开放个人阅读库，请使用桌面版。</p>
          <button type="button" className="line-action" onClick={() => changeView('capture')}>
            随记分拣 <Icon name="arrow" />
          </button>
        </section>
      );
    }
    if (view === 'reading' && readingState.open) {
      return <Reader key={readingState.open.id} article={readingState.open} controller={reading} />;
    }
    if (view === 'reading') return <InboxScreen controller={reading} onOpenTriage={() => changeView('capture')} />;
    if (view === 'capture' && http) {
      return (
        <section className="view-empty">
          <p>HTTP 项目服务不开放个人随记，请使用桌面版。不会显示或写入模拟随记。</p>
          <button type="button" className="line-action" onClick={() => changeView('reading')}>
            返回收件箱 <Icon name="arrow" />
          </button>
        </section>
      );
    }
    if (view === 'capture') {
      return (
        <CaptureView
          snapshot={reviewBoard}
          captures={controller.captures}
          capturesLoading={controller.capturesLoading}
          busyKeys={controller.busyKeys}
          partialTriages={controller.partialTriages}
          readOnly={readOnly}
          onAppend={controller.appendCapture}
          onDelete={(id) => void controller.deleteCapture(id)}
          onTriage={(id, column) => void controller.triageCapture(id, column)}
          triageUnavailable={triageSourceNeeded}
          onBack={() => changeView('reading')}
        />
      );
    }
    if (view === 'ai') {
      return <AiView feed={aiFeed} snapshot={board} newTaskSource={controller.newTaskSource} readOnly={readOnly} />;
    }
    const reviewable = reviewSource !== null && (reviewSource.status === 'managed' || reviewSource.status === 'error');
    if (view === 'review' && !reviewable && board?.sources) {
      return (
        <section className="view-empty">
          <p>扫描、历史与对齐提示词依赖单个来源。请先在「任务来源」选择已管理文件。</p>
          {board.sources.length === 0 && hasDesktopHost() && !readOnly ? (
            <CreateTaskFileOffer onCreate={() => void controller.createTaskFile()} busy={controller.busyKeys.has('project')} />
          ) : null}
        </section>
      );
    }
    if (view === 'review') {
      return (
        <ReviewView
          snapshot={reviewBoard}
          readOnly={readOnly || (reviewSource?.writable === false && reviewSource.status !== 'error')}
          broken={reviewSource?.status === 'error' ? reviewSource : null}
          onSnapshot={controller.applySnapshot}
        />
      );
    }
    if (view === 'contract') return <ContractView readOnly={readOnly} hasCompletedTask={completedCount > 0} />;
    if (selectedSource && selectedSource.status !== 'managed') {
      // A new view for every revision or loose flag of the source, so no stale preview survives a change.
      return (
        <SourcePreview
          key={JSON.stringify([contextKey, selectedSource.revision, selectedSource.loose])}
          source={selectedSource}
          readOnly={readOnly}
          loadPreview={previewAdopt}
          onAdopt={controller.adoptSource}
          onSetLoose={(path, enable) => flow.setLooseSource(path, enable)}
          onBack={() => void controller.selectSource(null)}
          parentLabel={viewLabel(view)}
          onOpenHistory={selectedSource.status === 'error' ? openSourceHistory : undefined}
        />
      );
    }
    // A source that failed to read is named where its tasks would be, above the
    // board the other sources fill (a board of only such sources says it itself).
    const withBroken = (node: ReactNode) =>
      board && !unreadableSources(board) && broken.length > 0 ? (
        <>
          <BrokenSourcesNotice sources={broken} onOpenHistory={openSourceHistory} />
          {node}
        </>
      ) : (
        node
      );
    if (view === 'quadrant') {
      const props = boardProps('quadrant');
      if (props) return withBroken(screens.quadrant ? screens.quadrant(props) : <QuadrantView {...props} />);
    }
    const props = boardProps('goal');
    if (props) return withBroken(screens.goal ? screens.goal(props) : <GoalView {...props} />);
    return (
      <LoadingState
        phase={controller.phase === 'ready' ? 'load-error' : controller.phase}
        onChooseProject={chooseProject}
        onRetry={refresh}
        onCreateMirlMd={() => void controller.createProject()}
      />
    );
  };

  // The notice says "this device can only view": true of a read-only service,
  // not of the moment a local project or source is being opened.
  const workspaceClass = ['workspace', serverReadOnly ? 'is-read-only' : '', agentHintVisible ? 'has-agent-hint' : '']
    .filter(Boolean)
    .join(' ');

  return (
    <div
      className="app-shell"
      data-testid="app-shell"
      data-transport={transport}
      data-writable={String(capabilities?.writable ?? true)}
      data-density={settings.density}
    >
      <Sidebar
        activeView={view}
        status={sidebarStatus}
        counts={counts}
        readOnly={serverReadOnly}
        onChangeView={changeView}
        onChooseProject={chooseProject}
        onOpenSettings={() => openSettings(null)}
      />
      <main className={workspaceClass}>
        <CommandBar
          snapshot={board}
          projectBusy={controller.busyKeys.has('project')}
          addBusy={controller.busyKeys.has('task:new')}
          addNotice={controller.writeNotice?.key === 'task:new' ? controller.writeNotice : null}
          readOnly={readOnly}
          serviceReadOnly={serverReadOnly}
          onChooseProject={chooseProject}
          onRefresh={refresh}
          onOpenProviderSettings={() => setProviderOpen(true)}
          onAddTask={quickAdd}
          newTaskSource={controller.newTaskSource}
          onNewTaskSource={(path) => {
            controller.setNewTaskSource(path);
            if (path && board?.selected_source && board.selected_source !== path) void controller.selectSource(path);
          }}
        />
        {agentHintVisible ? (
          <div className="agent-hint" role="note">
            <strong>让 agent 自动读到这份清单？</strong>
            <span>
              安装会话钩子后，agent 每次开始工作都会先读任务清单，不必手工粘贴。命令会检测本机已有的 claude / codex
              等配置，并在修改前备份。
            </span>
            <code>mirl hooks install</code>
            <button
              type="button"
              className="text-action"
              onClick={() => {
                dismissAgentHint();
                setHintDismissed(true);
              }}
            >
              知道了
            </button>
          </div>
        ) : null}
        {serverReadOnly ? (
          <div className="read-only-notice" data-testid="read-only-notice" role="status">
            <span className="read-only-notice__mark">RO</span>
            <strong>只读模式</strong>
            <span>此设备仅可查看；新增、完成、拖拽、导入与恢复均已停用。</span>
          </div>
        ) : null}
        {folderMissing && snapshot ? (
          <div className="project-missing-notice" data-testid="project-missing" role="status">
            <span className="ws-badge ws-badge--missing">目录缺失</span>
            <span className="project-missing-notice__text">
              <code>{snapshot.project_path}</code> 已被移动或删除；看板停在最后读到的内容，不会写入。可在「工作空间」重新关联，或选择其他项目。
            </span>
            <button type="button" className="text-action" onClick={() => void refresh()}>
              重新载入
            </button>
          </div>
        ) : null}
        {controller.banner ? (
          <StatusBanner banner={controller.banner} onDismiss={controller.clearBanner} onRetry={refresh} />
        ) : null}
        <div
          ref={contentRef}
          className={board?.sources ? 'workspace__content has-sources' : 'workspace__content'}
          key={contextKey}
        >
          {board?.sources && snapshot?.sources ? (
            <SourceControls
              snapshot={board}
              busy={controller.sourceBusy || controller.busyKeys.has('project')}
              discoveredCount={snapshot.sources.length}
              pendingCount={enrolment.pending.size}
              onSelect={(path) => void controller.selectSource(path)}
              onAdjustEnrollment={() => setEnrolAsked(true)}
              onBatchAdopt={() => setBatchOpen(true)}
            />
          ) : null}
          {content()}
        </div>
      </main>
      <MobileTabBar
        activeView={view}
        order={settings.mobileTabBar.order}
        tabStyle={settings.mobileTabStyle}
        counts={counts}
        settingsOpen={settingsOpen}
        onChangeView={changeView}
        onToggleSettings={() => {
          if (settingsOpen) setSettingsOpen(false);
          else openSettings(null);
        }}
        onEditTabs={() => openSettings('tabs')}
      />
      {settingsOpen ? (
        <SettingsDialog
          onClose={() => setSettingsOpen(false)}
          onOpenProviderSettings={() => {
            setSettingsOpen(false);
            setProviderOpen(true);
          }}
          onOpenWizard={() => {
            setSettingsOpen(false);
            setWizardOpen(true);
          }}
          activeView={view}
          onChangeView={changeView}
          initialSection={settingsSection === 'tabs' ? 'tabs' : null}
          migration={<InboxMigrationRow />}
        />
      ) : null}
      {providerOpen ? <ProviderSettingsDialog onClose={() => setProviderOpen(false)} /> : null}
      {wizardOpen ? (
        <OnboardingWizard
          projectPath={snapshot?.project_path ?? null}
          onChooseProject={chooseProject}
          onOpenScan={() => {
            setWizardOpen(false);
            changeView('review');
          }}
          onClose={() => setWizardOpen(false)}
        />
      ) : null}
      {pickerOpen ? <ProjectPicker capabilities={capabilities} onClose={() => setPickerOpen(false)} /> : null}
      <FlowDialogs flow={flow} state={flowState} busyKeys={controller.busyKeys} />
      {snapshot?.sources && (enrolment.needsDecision || enrolAsked) ? (
        <SourceEnrollDialog
          key={snapshot.project_path}
          projectPath={snapshot.project_path}
          sources={snapshot.sources}
          enrolled={enrolment.enrolled}
          pending={enrolment.pending}
          firstRun={enrolment.needsDecision}
          onConfirm={(paths) => {
            saveEnrollment(snapshot.project_path, paths, snapshot.sources!.map((s) => s.path));
            setEnrolAsked(false);
          }}
          onCancel={() => {
            if (enrolment.needsDecision) saveEnrollment(snapshot.project_path, snapshot.sources!.map((s) => s.path), []);
            setEnrolAsked(false);
          }}
        />
      ) : null}
      {batchOpen && board?.sources ? (
        <BatchAdoptDialog
          key={board.project_path}
          sources={board.sources.filter((s) => s.status === 'unmanaged')}
          readOnly={readOnly}
          loadPreview={previewAdopt}
          onAdopt={controller.adoptSources}
          onClose={() => setBatchOpen(false)}
        />
      ) : null}
      {setup && setup.contextKey === contextKey && !controller.sourceBusy ? (
        <ColumnSetupDialog
          key={JSON.stringify([setup.projectPath, setup.sourcePath, setup.startTask?.localId ?? null])}
          projectPath={setup.projectPath}
          sourcePath={setup.sourcePath}
          startTask={setup.startTask}
          restoreFocus={setup.restoreFocus}
          readOnly={setupReadOnly}
          loadOptions={columnSetupOptions}
          loadPreview={previewColumns}
          onApply={controller.applyColumns}
          onClose={flow.closeColumnSetup}
        />
      ) : null}
    </div>
  );
}
