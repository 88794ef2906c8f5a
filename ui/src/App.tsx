import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { Console } from "./dispatch/console";
import { signedOutAccount, type AccountLink } from "./frame/account";
import { coreTalkback, type Talkback } from "./frame/talkback";
import { ConsoleContext, useConsoleState } from "./panels/consoleContext";
import { DashboardPage } from "./panels/frame/DashboardPage";
import { Footer } from "./panels/frame/Footer";
import { FrameContext, type FrameValues } from "./panels/frame/frameContext";
import { Header } from "./panels/frame/Header";
import { PagePlaceholder } from "./panels/frame/PagePlaceholder";
import { useFrameState } from "./panels/frame/useFrameState";
import { ProtectionsPage } from "./panels/protections/ProtectionsPage";
import { Toolbar } from "./panels/toolbar/Toolbar";
import { nativeBridge, type CommandBridge } from "./state/deps";
import { setToolbarExpanded } from "./window";

export interface AppProps {
  console: Console;
  account?: AccountLink;
  talkback?: Talkback;
  bridge?: CommandBridge;
}

const defaultTalkback = coreTalkback();

export function App(props: AppProps) {
  return (
    <ConsoleContext.Provider value={props.console}>
      <Frame {...props} />
    </ConsoleContext.Provider>
  );
}

function Frame({ console, account = signedOutAccount, talkback = defaultTalkback, bridge = nativeBridge }: AppProps) {
  const state = useConsoleState();
  const frame = useFrameState(account, bridge);
  const [signInOpen, setSignInOpen] = useState(false);
  const bar = useRef<HTMLElement>(null);

  // At start and on every collapse or expand; the core sizes the window.
  useLayoutEffect(() => {
    setToolbarExpanded(!frame.minimized, bar.current?.getBoundingClientRect().height ?? 48);
  }, [frame.minimized]);

  const shared: FrameValues = useMemo(
    () => ({
      gridConnected: state.gridConnected,
      setGridConnected: console.setGridConnected,
      wandbMode: frame.wandbMode,
      setWandbMode: frame.setWandbMode,
      keyHints: frame.keyHints,
      user: frame.user,
    }),
    [state.gridConnected, console, frame.wandbMode, frame.setWandbMode, frame.keyHints, frame.user],
  );

  // ---- Plug-in points for the telemetry and account screens ----
  // TELEMETRY: the W&B export (mode 1/2) hangs here, fed by `shared.wandbMode`, `console` and
  // `frame.user`; the telemetry page replaces the placeholder below.
  // PROFILE: the profile page (or its sign-in prompt while signed out) replaces its placeholder; the
  // sign-in dialog renders while `signInOpen`, and `account` is the account client's AccountLink.
  let page;
  switch (frame.page) {
    case "dashboard":
      page = <DashboardPage talkback={talkback} />;
      break;
    case "protections":
      page = <ProtectionsPage />;
      break;
    case "telemetry":
      page = <PagePlaceholder title="TELEMETRY" />; // TELEMETRY page goes here
      break;
    case "profile":
      page = <PagePlaceholder title={frame.user ? "PROFILE" : "SIGN IN TO SEE YOUR PROFILE"} />; // PROFILE page goes here
      break;
  }

  return (
    <FrameContext.Provider value={shared}>
      <div className="console-root flex h-screen w-screen flex-col overflow-hidden bg-[#030305] font-mono text-zinc-200">
        <Toolbar ref={bar} minimized={frame.minimized} onFlipMinimized={frame.flipMinimized} />
        {!frame.minimized && (
          <>
            <Header page={frame.page} user={frame.user} onNavigate={frame.navigate} onSignIn={() => setSignInOpen(true)} onSignOut={frame.signOut} />
            <main className="min-h-0 flex-1 overflow-y-auto px-4 py-3">{page}</main>
            <Footer />
          </>
        )}
        {signInOpen && (
          // SIGN-IN dialog goes here.
          <div role="dialog" aria-label="Sign in" className="fixed inset-0 z-50 flex items-center justify-center bg-black/70" onClick={() => setSignInOpen(false)}>
            <PagePlaceholder title="SIGN IN" />
          </div>
        )}
      </div>
    </FrameContext.Provider>
  );
}
