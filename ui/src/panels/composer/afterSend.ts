// What stays in the task box once a SEND has ended.
import type { LatestTask } from "../../state/runAnswers";

// Clears what was sent and keeps what was typed while it was sending.
export function withoutSent(current: string, sent: string): string {
  if (!current.startsWith(sent)) return current;
  return current.slice(sent.length).replace(/^\s+/, "");
}

// True when some channel answered a task started after the one numbered `idBefore` (a cut answer
// counts: it has text). A task that reached nobody, or that every channel failed, is still the user's
// to send again, so it stays in the box.
export function taskAnswered(latest: LatestTask | undefined, idBefore: number): boolean {
  if (!latest || latest.id <= idBefore) return false;
  return latest.channels.some((key) => {
    const answer = latest.answers[key];
    return answer !== undefined && answer.text !== null;
  });
}

export function textAfterSend(current: string, sent: string, answered: boolean): string {
  return answered ? withoutSent(current, sent) : current;
}
