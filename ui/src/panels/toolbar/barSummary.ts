// What the minimized bar says about the latest task: answers still coming, all in, or how many failed.
import type { ChannelKey } from "../../state/channels";
import type { LatestTask } from "../../state/runAnswers";
import type { ChannelMap } from "../../state/types";
import { channelHealth } from "../common/derive";

export interface BarSummary {
  answering: number;
  failed: number;
}

// Counted over the channels of the latest task, as their strips stand now (a RETRY changes a strip,
// not the task). A fuse's cut counts as failed: the answer did not end on its own.
export function barSummary(channels: ChannelMap, latest: Pick<LatestTask, "channels"> | undefined): BarSummary | null {
  if (!latest || latest.channels.length === 0) return null;
  let answering = 0;
  let failed = 0;
  for (const key of latest.channels as readonly ChannelKey[]) {
    const health = channelHealth(channels[key]);
    if (health === "answering") answering += 1;
    else if (health === "failed" || health === "cut") failed += 1;
  }
  return { answering, failed };
}

export function summaryText({ answering, failed }: BarSummary): string {
  const parts = [];
  if (answering > 0) parts.push(`${answering} ANSWERING`);
  if (failed > 0) parts.push(`${failed} FAILED`);
  return parts.length === 0 ? "DONE" : parts.join(" · ");
}
