import { CHANNEL_KEYS, CHANNELS, type ChannelKey } from "../../state/channels";

interface Props {
  live: ReadonlySet<ChannelKey>;
  selection: readonly ChannelKey[];
  onToggle(key: ChannelKey): void;
}

// A chip of a channel that is not live is disabled but keeps its place in the selection.
export function ChannelChips({ live, selection, onToggle }: Props) {
  return (
    <div className="flex flex-wrap items-center gap-1.5">
      {CHANNEL_KEYS.map((key) => {
        const selected = selection.includes(key);
        return (
          <button
            key={key}
            type="button"
            aria-pressed={selected}
            disabled={!live.has(key)}
            onClick={() => onToggle(key)}
            className={`rounded border px-2 py-0.5 text-[10px] font-bold tracking-wider disabled:cursor-not-allowed disabled:opacity-30 ${
              selected ? "border-emerald-500 bg-emerald-500/20 text-emerald-300" : "border-zinc-700 text-zinc-400 hover:border-zinc-500"
            }`}
          >
            {CHANNELS[key].label}
          </button>
        );
      })}
      {live.size === 0 && <span className="text-[10px] text-zinc-400">No live channels — revive one to send work.</span>}
    </div>
  );
}
