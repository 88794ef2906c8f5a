// Runs the W&B export for the frame: it follows the console's channels, RFT level and grid-connect
// state, the W&B mode and the account session, from mount to unmount.
import { useEffect, useRef } from "react";
import type { Console } from "../../console";
import { browserDeps, type ConsoleDeps } from "../../surroundings/deps";
import { createWandbExport, type WandbExport, type WandbMode } from "../../export/wandb";

export function useWandbExport(
  console: Console,
  mode: WandbMode,
  sessionKey?: unknown,
  deps: Pick<ConsoleDeps, "bridge" | "clock" | "random"> = browserDeps(),
): void {
  const exportRef = useRef<WandbExport>();
  const inputs = useRef({ mode, sessionKey });
  inputs.current = { mode, sessionKey };

  useEffect(() => {
    const wandb = createWandbExport(deps);
    exportRef.current = wandb;
    const follow = (): void => {
      const state = console.getState();
      wandb.update({
        channels: state.channels,
        mode: inputs.current.mode,
        rftLevel: state.rftLevel,
        connected: state.gridConnected,
        sessionKey: inputs.current.sessionKey,
      });
    };
    follow();
    const unsubscribe = console.subscribe(follow);
    return () => {
      unsubscribe();
      wandb.close();
    };
    // The export lives as long as the console it follows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [console]);

  useEffect(() => {
    const wandb = exportRef.current;
    if (!wandb) return;
    const state = console.getState();
    wandb.update({ channels: state.channels, mode, rftLevel: state.rftLevel, connected: state.gridConnected, sessionKey });
  }, [console, mode, sessionKey]);
}
