// What one answer shows, block by block, kept between renders: a block is parsed once, when it first
// shows or its text changes, so a streaming answer parses only its growing end. Parsing and laying out
// cost the window's thread about in proportion to the text, so an answer opened at once shows from the
// top, MARKDOWN_CHARS_PER_FRAME more at every frame.
import type { Element, Root as HastRoot } from "hast";
import type { Definition, FootnoteDefinition } from "mdast";
import type { AnswerParts } from "./answerBlocks";
import { blockLabels, blockTree, footnotesTree, parseBlock, stubsFor, type AnswerContext, type BlockLabels, type ParsedBlock } from "./markdownTree";

// Text added to an answer's page in one frame (a block is never cut, so one block more at most).
export const MARKDOWN_CHARS_PER_FRAME = 4 * 1024;

export type ShownBlock = { markdown: HastRoot; text?: undefined } | { text: string; markdown?: undefined };

export interface AnswerView {
  // The blocks shown so far, from the first.
  blocks: ShownBlock[];
  footnotes?: Element;
  // Blocks wait for a later frame.
  pending: boolean;
}

interface Rendered {
  signature: string;
  tree: HastRoot;
}

export interface AnswerTrees {
  // The answer as of frame number `frame`; a new frame number shows more of it.
  view(parts: AnswerParts, streaming: boolean, frame: number): AnswerView;
}

// The definitions in document order, the first of each label winning, as the parser would have it.
function firstOfEach<T extends { identifier: string }>(lists: readonly (readonly T[])[]): Map<string, T> {
  const byId = new Map<string, T>();
  for (const list of lists) {
    for (const item of list) if (!byId.has(item.identifier.toUpperCase())) byId.set(item.identifier.toUpperCase(), item);
  }
  return byId;
}

export function createAnswerTrees(idPrefix: string): AnswerTrees {
  let parsedByKey = new Map<string, ParsedBlock>();
  let labelsByText = new Map<string, BlockLabels>();
  const rendered = new WeakMap<ParsedBlock, Rendered>();
  let footnotes: { signature: string; tree?: Element } = { signature: "" };
  const identities = new WeakMap<object, number>();
  let madeIdentities = 0;
  const identity = (value: object): number => {
    if (!identities.has(value)) identities.set(value, ++madeIdentities);
    return identities.get(value)!;
  };
  let shownCount = 0;
  let lastFrame: number | undefined;

  // How many blocks from the first show at this frame: those shown before, and at a new frame as many
  // more as fit in MARKDOWN_CHARS_PER_FRAME.
  function blocksToShow(parts: AnswerParts, frame: number): number {
    if (frame === lastFrame) return Math.min(shownCount, parts.blocks.length);
    lastFrame = frame;
    let budget = MARKDOWN_CHARS_PER_FRAME;
    let count = Math.min(shownCount, parts.blocks.length);
    while (count < parts.blocks.length && budget > 0) budget -= parts.blocks[count++].text.length;
    shownCount = Math.max(shownCount, count);
    return count;
  }

  function view(parts: AnswerParts, streaming: boolean, frame: number): AnswerView {
    const count = blocksToShow(parts, frame);
    const shownParts = parts.blocks.slice(0, count);
    const labels = new Map<string, BlockLabels>();
    const defined = new Map<string, string>();
    for (const block of shownParts) {
      if (block.plain) continue;
      const found = labelsByText.get(block.text) ?? labels.get(block.text) ?? blockLabels(block.text);
      labels.set(block.text, found);
      for (const [key, label] of found.defined) defined.set(key, label);
    }
    labelsByText = labels;

    const kept = new Map<string, ParsedBlock>();
    const parsed = shownParts.map((block): ParsedBlock | undefined => {
      if (block.plain) return undefined;
      const stubs = block.openFence ? [] : stubsFor(labels.get(block.text)!, defined);
      const key = `${block.text}\u0000${stubs.join("\u0000")}`;
      const found = parsedByKey.get(key) ?? kept.get(key) ?? parseBlock(block.text, stubs);
      kept.set(key, found);
      return found;
    });
    parsedByKey = kept;

    const present = parsed.filter((block) => block !== undefined);
    const definitions: ReadonlyMap<string, Definition> = firstOfEach(present.map((block) => block.definitions));
    const notes: ReadonlyMap<string, FootnoteDefinition> = firstOfEach(present.map((block) => block.footnotes));
    const footnoteNumbers = new Map<string, number>();
    const firstCalls = new Map<ParsedBlock, Set<string>>();
    for (const block of present) {
      for (const id of block.calls) {
        if (footnoteNumbers.has(id) || !notes.has(id)) continue;
        footnoteNumbers.set(id, footnoteNumbers.size + 1);
        if (!firstCalls.has(block)) firstCalls.set(block, new Set());
        firstCalls.get(block)!.add(id);
      }
    }
    const context: AnswerContext = { idPrefix, definitions, footnoteNumbers };

    const growing = streaming && parts.rest === "" ? parts.blocks.length - 1 : -1;
    const blocks = shownParts.map((block, index): ShownBlock => {
      const found = parsed[index];
      if (!found) return { text: block.text };
      const growingCode = index === growing && block.openFence;
      const signature = JSON.stringify([
        found.references.map((id) => [definitions.get(id)?.url, definitions.get(id)?.title]),
        found.calls.map((id) => footnoteNumbers.get(id) ?? 0),
        [...(firstCalls.get(found) ?? [])],
        growingCode,
      ]);
      let shown = rendered.get(found);
      if (shown?.signature !== signature) {
        shown = { signature, tree: blockTree(found, context, firstCalls.get(found) ?? new Set(), growingCode) };
        rendered.set(found, shown);
      }
      return { markdown: shown.tree };
    });

    // The notes come from parsed blocks, which stay the same objects until their text changes.
    const noteSignature = JSON.stringify([
      [...footnoteNumbers.keys()].map((id) => identity(notes.get(id)!)),
      [...definitions.values()].map((definition) => [definition.identifier, definition.url, definition.title]),
    ]);
    if (noteSignature !== footnotes.signature) footnotes = { signature: noteSignature, tree: footnotesTree(notes, context) };

    return { blocks, footnotes: footnotes.tree, pending: count < parts.blocks.length };
  }

  return { view };
}
