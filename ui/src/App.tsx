import { lazy, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Console } from "./console/console";
import type { AccountService } from "./account/types";
import { accountLink, signedOutAccount } from "./panels/frame/account";
import { coreTalkback, type Talkback } from "./surroundings/talkback";
import { ConsoleContext, useConsoleSelector } from "./panels/common/consoleContext";
import { CompareHost } from "./panels/compare/CompareHost";
import { DashboardPage } from "./panels/frame/DashboardPage";
import { Footer } from "./panels/frame/Footer";
import { FrameContext, type ComposerDraft, type FrameValues, type Page } from "./panels/common/frameContext";
import { Header } from "./panels/frame/Header";
import { NoticeBanner } from "./panels/common/NoticeBanner";
import { Guarded, PanelBoundary } from "./panels/common/PanelBoundary";
import { PagePlaceholder } from "./panels/frame/PagePlaceholder";
import { SignInDialog, useAccountSession } from "./panels/profile";
import type { ProfilePageProps } from "./panels/profile/ProfilePage";
import { useWandbExport } from "./panels/telemetry";
import { useFrameState } from "./panels/frame/useFrameState";
import { focusTaskField, useSummon } from "./panels/frame/useSummon";
import { KeyboardShortcuts } from "./panels/frame/KeyboardShortcuts";
import { Toolbar } from "./panels/toolbar/Toolbar";
import { nativeBridge, type CommandBridge } from "./surroundings/deps";
import { setToolbarExpanded, TOOLBAR_BAR_HEIGHT } from "./bridge/window";
import { isChannelKey } from "./state/channels";
import { keyedChannelsOf } from "./state/selection";

export interface AppProps {
  console: Console;
  // The account service of this build; without one the console runs signed out.
  account?: AccountService;
  talkback?: Talkback;
  bridge?: CommandBridge;
  // The page already asked for the expanded window before this first render.
  expandedBeforeRender?: boolean;
  // Something found at start that the user must hear about (a damaged settings file moved aside).
  startNotice?: string | null;
}

const defaultTalkback = coreTalkback();
// Read now and then, never at start-up: its text loads when the page is first opened.
const ProtectionsPage = lazy(() => import("./panels/protections/ProtectionsPage").then((module) => ({ default: module.ProtectionsPage })));

// Opened now and then, so they load with their first opening.
const TelemetryPage = lazy(() => import("./panels/telemetry/TelemetryPage").then((module) => ({ default: module.TelemetryPage })));
const ProfilePage = lazy(() => import("./panels/profile/ProfilePage").then((module) => ({ default: module.ProfilePage })));
const HistoryPage = lazy(() => import("./panels/history/HistoryPage").then((module) => ({ default: module.HistoryPage })));

const PAGE_NAMES: Record<Page, string> = {
  dashboard: "Dashboard",
  protections: "Protections",
  telemetry: "Telemetry",
  history: "History",
  profile: "Profile",
};

export function App(props: AppProps) {
  return (
    <ConsoleContext.Provider value={props.console}>
      <PanelBoundary fallback={(error, retry) => <ConsoleFailed console={props.console} error={error} onRetry={retry} />}>
        <Frame {...props} />
      </PanelBoundary>
    </ConsoleContext.Provider>
  );
}

// Should the frame itself fail, the console's state and streams live on outside React: KILL ALL still
// reaches them, and the frame can be drawn again.
function ConsoleFailed({ console, error, onRetry }: { console: Console; error: Error; onRetry(): void }) {
  return (
    <div role="alert" className="flex h-screen w-screen flex-col items-center justify-center gap-3 bg-[#030305] p-6 font-mono text-xs text-zinc-200">
      <p className="font-bold tracking-widest text-rose-300">THE CONSOLE COULD NOT BE SHOWN</p>
      <p className="max-w-xl break-words text-center text-zinc-400">{error.message}</p>
      <div className="flex gap-2">
        <button type="button" onClick={console.killAll} className="rounded border border-rose-600 px-3 py-1 font-bold text-rose-200 hover:bg-rose-500/10">
          KILL ALL
        </button>
        <button type="button" onClick={onRetry} className="rounded border border-zinc-600 px-3 py-1 font-bold text-zinc-200 hover:bg-zinc-500/10">
          SHOW AGAIN
        </button>
      </div>
    </div>
  );
}

function Frame({ console, account, talkback = defaultTalkback, bridge = nativeBridge, expandedBeforeRender = false, startNotice = null }: AppProps) {
  // Only what the frame itself shows: each panel follows its own part of the state.
  const gridConnected = useConsoleSelector((state) => state.gridConnected);
  const link = useMemo(() => (account ? accountLink(account) : signedOutAccount), [account]);
  const frame = useFrameState(link, bridge);
  const [signInOpen, setSignInOpen] = useState(false);
  const [notice, setNotice] = useState(startNotice);
  const [afterSignIn, setAfterSignIn] = useState<Page | null>(null);
  const [draft, setDraft] = useState<ComposerDraft | null>(null);
  // A run sent again goes to its own channels: its task into the composer, its channels picked, and
  // the focus in the task, ready to edit or send.
  const sendAgain = useCallback(
    (task: string, channels: readonly string[] = []) => {
      console.selectChannels(channels.filter(isChannelKey));
      setDraft({ text: task });
      frame.navigate("dashboard");
      focusTaskField();
    },
    [console, frame.navigate],
  );
  // The selection follows which hosted channels have a key, as the hints say.
  useEffect(() => console.setKeyedChannels(keyedChannelsOf(frame.keyHints)), [console, frame.keyHints]);
  const requestSignIn = useCallback((then?: Page) => {
    setAfterSignIn(then ?? null);
    setSignInOpen(true);
  }, []);
  useEffect(() => {
    if (!frame.user || afterSignIn === null) return;
    frame.navigate(afterSignIn);
    setAfterSignIn(null);
  }, [frame.user, afterSignIn, frame.navigate]);
  useSummon(frame.navigate);
  const bar = useRef<HTMLElement>(null);

  // At start and on every collapse or expand; the core sizes the window. The start's expand is not
  // asked twice when the page sent it before rendering.
  const expandSent = useRef(expandedBeforeRender);
  useLayoutEffect(() => {
    const alreadySent = expandSent.current && !frame.minimized;
    expandSent.current = false;
    if (alreadySent) return;
    setToolbarExpanded(!frame.minimized, bar.current?.getBoundingClientRect().height ?? TOOLBAR_BAR_HEIGHT);
  }, [frame.minimized]);

  const shared: FrameValues = useMemo(
    () => ({
      gridConnected,
      setGridConnected: console.setGridConnected,
      wandbMode: frame.wandbMode,
      setWandbMode: frame.setWandbMode,
      keyHints: frame.keyHints,
      user: frame.user,
      navigate: frame.navigate,
      requestSignIn,
      draft,
      takeDraft: () => setDraft(null),
    }),
    [gridConnected, console, frame.wandbMode, frame.setWandbMode, frame.keyHints, frame.user, frame.navigate, requestSignIn, draft],
  );

  let page;
  switch (frame.page) {
    case "dashboard":
      page = <DashboardPage talkback={talkback} />;
      break;
    case "protections":
      page = (
        <Suspense fallback={null}>
          <ProtectionsPage />
        </Suspense>
      );
      break;
    case "telemetry":
      page = (
        <Suspense fallback={null}>
          <TelemetryPage bridge={bridge} />
        </Suspense>
      );
      break;
    case "history":
      page = (
        <Suspense fallback={null}>
          <HistoryPage bridge={bridge} onSendAgain={sendAgain} />
        </Suspense>
      );
      break;
    case "profile":
      page = account ? (
        <AccountPages.Profile
          console={console}
          account={account}
          bridge={bridge}
          onSignIn={() => requestSignIn()}
          onKeysChanged={frame.reloadKeyHints}
        />
      ) : (
        <PagePlaceholder title="SIGN IN TO SEE YOUR PROFILE" />
      );
      break;
  }

  useWandbExport(console, frame.wandbMode, frame.user);

  return (
    <FrameContext.Provider value={shared}>
      <div className="console-root flex h-screen w-screen flex-col overflow-hidden bg-[#030305] font-mono text-zinc-200">
        <CompareHost>
          <KeyboardShortcuts page={frame.page} signedIn={frame.user !== null} onNavigate={frame.navigate} onFlipMinimized={frame.flipMinimized} />
          <Guarded what="The toolbar">
            <Toolbar ref={bar} minimized={frame.minimized} onFlipMinimized={frame.flipMinimized} />
          </Guarded>
          {!frame.minimized && (
            <>
              <Guarded what="The navigation">
                <Header page={frame.page} user={frame.user} onNavigate={frame.navigate} onSignIn={() => requestSignIn()} onSignOut={frame.signOut} />
              </Guarded>
              {notice && <NoticeBanner text={notice} onDismiss={() => setNotice(null)} />}
              {/* Focusable so a page with nothing to press (protections) still scrolls from the keyboard. */}
              <main tabIndex={0} aria-label={PAGE_NAMES[frame.page]} className="min-h-0 flex-1 overflow-y-auto px-4 py-3 focus:outline-none focus-visible:ring-1 focus-visible:ring-emerald-700">
                <Guarded what={`The ${PAGE_NAMES[frame.page]} page`} resetKey={frame.page}>
                  {page}
                </Guarded>
              </main>
              <Footer />
            </>
          )}
          {signInOpen && account && (
            <Guarded what="Sign-in">
              <SignInDialog account={account} onClose={() => setSignInOpen(false)} />
            </Guarded>
          )}
        </CompareHost>
      </div>
    </FrameContext.Provider>
  );
}

// The profile page follows the account service's own session (it needs the account's id).
const AccountPages = {
  Profile(props: Omit<ProfilePageProps, "user">) {
    const { user, ready } = useAccountSession(props.account);
    // Until the session is read, saying "sign in" would be wrong for a signed-in user.
    const loading = <p className="p-8 text-center text-xs text-zinc-400" role="status">Loading profile…</p>;
    if (!ready) return loading;
    return (
      <Suspense fallback={loading}>
        <ProfilePage {...props} user={user} />
      </Suspense>
    );
  },
};
