import { ShieldAlert, Unplug } from "lucide-react";

export function ThreatCounters({ injections, ports }: { injections: number; ports: number }) {
  return (
    <div className="flex gap-1 text-[9px]">
      <div className="flex flex-1 items-center justify-center gap-1 rounded border border-zinc-800 py-0.5 text-amber-300" title="Context injection attempts blocked">
        <ShieldAlert size={9} />
        <span data-testid="injections">{injections}</span>
      </div>
      <div className="flex flex-1 items-center justify-center gap-1 rounded border border-zinc-800 py-0.5 text-sky-300" title="Unauthorized network ports blocked">
        <Unplug size={9} />
        <span data-testid="ports">{ports}</span>
      </div>
    </div>
  );
}
