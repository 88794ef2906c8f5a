import { CHANNEL_KEYS, CHANNELS, type ChannelKey } from "../../state/channels";
import { answerBlock, isHeld, selectedChannels, takesTask, type AnswerBlock } from "../../state/selection";
import type { ConsoleState } from "../../state/types";

export interface ChipView {
  key: ChannelKey;
  selected: boolean;
  // Killed or paused: kept in the selection, but no task goes to it.
  held: boolean;
  // Why this selected channel would fail at once; shown on the chip before anything is sent.
  block: AnswerBlock | null;
}

export function chipViews(state: ConsoleState): ChipView[] {
  const selected = selectedChannels(state);
  return CHANNEL_KEYS.map((key) => {
    const isSelected = selected.includes(key);
    return { key, selected: isSelected, held: isHeld(state, key), block: isSelected ? answerBlock(state, key) : null };
  });
}

export function sameChips(a: readonly ChipView[], b: readonly ChipView[]): boolean {
  return a.length === b.length && a.every((chip, index) => {
    const other = b[index];
    return chip.key === other.key && chip.selected === other.selected && chip.held === other.held && chip.block === other.block;
  });
}

export function anyTakesTask(state: ConsoleState): boolean {
  return CHANNEL_KEYS.some((key) => takesTask(state, key));
}

interface Props {
  chips: readonly ChipView[];
  anyLive: boolean;
  onToggle(key: ChannelKey): void;
}

// The mark sits beside the button, not in it, so the chip's name stays the channel's name.
export function ChannelChips({ chips, anyLive, onToggle }: Props) {
  return (
    <div className="flex flex-wrap items-center gap-1.5">
      {chips.map(({ key, selected, held, block }) => {
        const markId = `chip-mark-${key}`;
        const marked = block !== null;
        return (
          <span key={key} className={`flex items-center rounded border ${marked ? "border-amber-600" : selected ? "border-emerald-500" : "border-zinc-700"}`}>
            <button
              type="button"
              aria-pressed={selected}
              aria-describedby={marked ? markId : undefined}
              disabled={held}
              onClick={() => onToggle(key)}
              className={`rounded px-2 py-0.5 text-[10px] font-bold tracking-wider disabled:cursor-not-allowed disabled:opacity-30 ${
                selected ? (marked ? "bg-amber-500/10 text-amber-200" : "bg-emerald-500/20 text-emerald-300") : "text-zinc-400 hover:text-zinc-200"
              }`}
            >
              {CHANNELS[key].label}
            </button>
            {marked && (
              <span id={markId} data-testid={`chip-mark-${key}`} className="pr-1.5 text-[9px] text-amber-300">
                {block}
              </span>
            )}
          </span>
        );
      })}
      {!anyLive && <span className="text-[10px] text-zinc-400">No live channels — revive one to send work.</span>}
    </div>
  );
}
