import { Compass, KeyRound, Loader2, Radar } from "lucide-react";
import { useState } from "react";
import { useConsole } from "../common/consoleContext";
import { useFrame } from "../common/frameContext";

const BUTTON =
  "flex items-center gap-1 rounded border px-2 py-0.5 font-bold focus-visible:outline focus-visible:outline-2 focus-visible:outline-cyan-300 disabled:opacity-50";

// Shown while no channel can take a task: the ways to a first answer, each one click away.
export function FirstRunHint() {
  const console = useConsole();
  const frame = useFrame();
  const [looking, setLooking] = useState(false);
  const [result, setResult] = useState("");

  async function detect(): Promise<void> {
    setLooking(true);
    setResult("");
    const found = await console.detectLocalNow().catch(() => 0);
    setLooking(false);
    if (found === 0) setResult("No local runtime answered yet.");
  }

  function addKey(): void {
    if (frame.user) frame.navigate("profile");
    else frame.requestSignIn("profile");
  }

  return (
    <div role="note" aria-label="Getting started" className="flex flex-wrap items-center gap-2 rounded border border-cyan-800 bg-cyan-950/30 px-3 py-1.5 text-[11px] text-cyan-100">
      <Compass size={13} aria-hidden className="shrink-0 text-cyan-400" />
      <span>No channel is ready yet: start Ollama, LM Studio or vLLM on this machine, or add a key for a hosted model.</span>
      <button type="button" onClick={() => void detect()} disabled={looking} className={`${BUTTON} border-cyan-600 text-cyan-200`}>
        {looking ? <Loader2 size={11} aria-hidden className="animate-spin" /> : <Radar size={11} aria-hidden />} DETECT LOCAL RUNTIMES
      </button>
      <button type="button" onClick={addKey} className={`${BUTTON} border-emerald-600 text-emerald-200`}>
        <KeyRound size={11} aria-hidden /> {frame.user ? "ADD A KEY" : "SIGN IN TO ADD A KEY"}
      </button>
      {result && (
        <span role="status" className="text-cyan-300">
          {result}
        </span>
      )}
    </div>
  );
}
