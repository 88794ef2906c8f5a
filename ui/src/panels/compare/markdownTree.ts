// One answer block from Markdown (CommonMark and GFM) to an HTML tree of plain elements, never HTML
// text. Blocks are parsed one by one, yet a reference may use a definition and a footnote call a note
// from another block: each block is parsed with stand-ins for the labels defined elsewhere, so the
// parser reads them as references, and the answer's definitions and note numbers are handed to each
// block's tree.
import type { Element, ElementContent, Root as HastRoot, RootContent as HastContent } from "hast";
import type { Definition, FootnoteDefinition, FootnoteReference, Nodes, Root } from "mdast";
import { fromMarkdown } from "mdast-util-from-markdown";
import { gfmFromMarkdown } from "mdast-util-gfm";
import { toHast, type Handler } from "mdast-util-to-hast";
import { gfm } from "micromark-extension-gfm";

export interface ParsedBlock {
  tree: Root;
  definitions: Definition[];
  footnotes: FootnoteDefinition[];
  // Footnote identifiers called, in order, each once.
  calls: string[];
  // Link and image reference identifiers used.
  references: string[];
}

// What one block's tree needs from the whole answer.
export interface AnswerContext {
  // Ids in the page are this followed by "fn-N" and "fnref-N", unique to the answer.
  idPrefix: string;
  definitions: ReadonlyMap<string, Definition>;
  // Each called footnote's number, in the order of first calls.
  footnoteNumbers: ReadonlyMap<string, number>;
}

const DEFINITION_LINE = /^ {0,3}\[(\^?)((?:[^\[\]\\\n]|\\.){1,999})\]:/gm;
const BRACKETED = /\[(\^?)((?:[^\[\]\\\n]|\\.){1,999})\]/g;

// Labels are matched as the parser matches them: case and runs of white space ignored.
function labelKey(footnote: string, label: string): string {
  return footnote + label.replace(/[\t\n\r ]+/g, " ").trim().toLowerCase();
}

const identifierOf = (node: { identifier: string }): string => node.identifier.toUpperCase();

export interface BlockLabels {
  // The labels the block defines (links, and footnotes with "^" first), each as written.
  defined: Map<string, string>;
  // The labels the block may refer to.
  cited: Set<string>;
}

export function blockLabels(text: string): BlockLabels {
  const defined = new Map<string, string>();
  for (const match of text.matchAll(DEFINITION_LINE)) defined.set(labelKey(match[1], match[2]), match[1] + match[2]);
  const cited = new Set<string>();
  for (const match of text.matchAll(BRACKETED)) cited.add(labelKey(match[1], match[2]));
  return { defined, cited };
}

// The labels defined somewhere in the answer that a block may refer to, as written in their definitions.
export function stubsFor(labels: BlockLabels, defined: ReadonlyMap<string, string>): string[] {
  const stubs = new Set<string>();
  for (const key of labels.cited) {
    const label = defined.get(key);
    if (label !== undefined) stubs.add(label);
  }
  return [...stubs].sort();
}

function parse(text: string): Root {
  return fromMarkdown(text, { extensions: [gfm()], mdastExtensions: [gfmFromMarkdown()] });
}

function walk(node: Nodes, visit: (node: Nodes) => void): void {
  visit(node);
  if ("children" in node) for (const child of node.children) walk(child, visit);
}

// Parses one block with a stand-in definition for each of `stubs`, then drops the stand-ins. Should
// the block end in something that swallows them (a fence or a raw HTML block left open), it is parsed
// again without them: its references to other blocks then stay text.
export function parseBlock(text: string, stubs: readonly string[]): ParsedBlock {
  let tree = parse(text);
  if (stubs.length > 0) {
    const stubbed = parse(`${text}\n\n${stubs.map((label) => `[${label}]: #`).join("\n")}\n`);
    const own = stubbed.children.filter((node) => (node.position?.start.offset ?? 0) < text.length);
    const swallowed = own.some((node) => (node.position?.end.offset ?? 0) > text.length);
    if (!swallowed) tree = { ...stubbed, children: own };
  }
  const parsed: ParsedBlock = { tree, definitions: [], footnotes: [], calls: [], references: [] };
  const calls = new Set<string>();
  const references = new Set<string>();
  walk(tree, (node) => {
    if (node.type === "definition") parsed.definitions.push(node);
    else if (node.type === "footnoteDefinition") parsed.footnotes.push(node);
    else if (node.type === "footnoteReference") calls.add(identifierOf(node));
    else if (node.type === "linkReference" || node.type === "imageReference") references.add(identifierOf(node));
  });
  parsed.calls = [...calls];
  parsed.references = [...references];
  return parsed;
}

interface RawNode {
  type: "raw";
  value: string;
}

// Raw HTML reads as quoted markup, so it is not taken for the answer's prose; it never becomes
// elements. At the top it is a paragraph of its own.
function quoteRawHtml(nodes: readonly (HastContent | RawNode)[], top: boolean): HastContent[] {
  return nodes.map((node) => {
    if (node.type === "raw") {
      const code: Element = { type: "element", tagName: "code", properties: { className: ["md-raw"] }, children: [{ type: "text", value: node.value }] };
      return top ? { type: "element", tagName: "p", properties: {}, children: [code] } : code;
    }
    if (node.type === "element") return { ...node, children: quoteRawHtml(node.children, false) as ElementContent[] };
    return node;
  });
}

function footnoteCall(context: AnswerContext, firstCalls: Set<string>): Handler {
  return (_state, node: FootnoteReference) => {
    const id = identifierOf(node);
    const number = context.footnoteNumbers.get(id);
    if (number === undefined) return { type: "text", value: `[^${node.label ?? node.identifier}]` };
    // The note's way back goes to its first call.
    const first = firstCalls.delete(id);
    const link: Element = {
      type: "element",
      tagName: "a",
      properties: {
        href: `#${context.idPrefix}fn-${number}`,
        ...(first ? { id: `${context.idPrefix}fnref-${number}` } : {}),
        dataFootnoteRef: true,
        ariaDescribedBy: [`${context.idPrefix}footnote-label`],
      },
      children: [{ type: "text", value: String(number) }],
    };
    return { type: "element", tagName: "sup", properties: {}, children: [link] };
  };
}

function toTree(children: Root["children"], references: readonly string[], context: AnswerContext, firstCalls: Set<string>): HastRoot {
  // The definitions used ride along in the tree; they render nothing.
  const used = references.map((id) => context.definitions.get(id)).filter((definition) => definition !== undefined);
  const hast = toHast(
    { type: "root", children: [...children, ...used] },
    { allowDangerousHtml: true, handlers: { footnoteReference: footnoteCall(context, firstCalls) } },
  ) as HastRoot;
  return { type: "root", children: quoteRawHtml(hast.children, true) };
}

// The last code block in `tree`, marked as still growing: its closing fence has not come yet.
function markGrowingCode(tree: HastRoot): void {
  let last: Element | undefined;
  const find = (nodes: readonly HastContent[]): void => {
    for (const node of nodes) {
      if (node.type !== "element") continue;
      if (node.tagName === "pre") last = node;
      else find(node.children);
    }
  };
  find(tree.children);
  if (last) last.properties = { ...last.properties, dataGrowing: true };
}

// The block's tree. `firstCalls` holds the footnotes whose first call in the answer is in this block;
// with `growingCode`, the block ends in a code block that is still streaming in.
export function blockTree(block: ParsedBlock, context: AnswerContext, firstCalls: ReadonlySet<string>, growingCode: boolean): HastRoot {
  const tree = toTree(block.tree.children, block.references, context, new Set(firstCalls));
  if (growingCode) markGrowingCode(tree);
  return tree;
}

function backLink(context: AnswerContext, number: number): Element {
  return {
    type: "element",
    tagName: "a",
    properties: { href: `#${context.idPrefix}fnref-${number}`, dataFootnoteBackref: true, ariaLabel: `Back to reference ${number}` },
    children: [{ type: "text", value: "↩" }],
  };
}

// The notes called in the answer, numbered in the order of their first calls, each with a link back.
export function footnotesTree(notes: ReadonlyMap<string, FootnoteDefinition>, context: AnswerContext): Element | undefined {
  const items: Element[] = [];
  for (const [id, number] of context.footnoteNumbers) {
    const note = notes.get(id);
    if (!note) continue;
    const references: string[] = [];
    walk(note, (node) => {
      if (node.type === "linkReference" || node.type === "imageReference") references.push(identifierOf(node));
    });
    const content = toTree(note.children, references, context, new Set()).children as ElementContent[];
    const last = content.at(-1);
    const back = backLink(context, number);
    if (last?.type === "element" && last.tagName === "p") last.children.push({ type: "text", value: " " }, back);
    else content.push(back);
    items.push({ type: "element", tagName: "li", properties: { id: `${context.idPrefix}fn-${number}` }, children: content });
  }
  if (items.length === 0) return undefined;
  return {
    type: "element",
    tagName: "section",
    properties: { dataFootnotes: true, className: ["footnotes"] },
    children: [
      { type: "element", tagName: "h2", properties: { id: `${context.idPrefix}footnote-label`, className: ["sr-only"] }, children: [{ type: "text", value: "Footnotes" }] },
      { type: "element", tagName: "ol", properties: {}, children: items },
    ],
  };
}
