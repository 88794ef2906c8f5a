// The highlighter's own thread: one request at a time, answered with its tree (null for a language it
// does not know). The page ends the worker when an answer takes too long.
import { highlight } from "./highlight";
import type { HighlightReply, HighlightRequest } from "./highlighter";

self.onmessage = (event: MessageEvent<HighlightRequest>) => {
  const { id, language, code } = event.data;
  const reply: HighlightReply = { id, tree: highlight(language, code) };
  self.postMessage(reply);
};
