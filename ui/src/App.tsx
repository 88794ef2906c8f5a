import { Toolbar } from "./panels/Toolbar";

export function App() {
  return (
    <div className="flex h-screen w-screen flex-col overflow-hidden rounded-lg border border-zinc-800 bg-zinc-950 font-mono text-zinc-200">
      <Toolbar />
    </div>
  );
}
