// A model's answer as Markdown (CommonMark and GFM). The answer is untrusted: raw HTML stays text,
// images are never fetched (their description and address are shown instead), and only absolute
// http, https and mailto links are live, opening in a new window, which the shell hands to the
// system browser instead of ever navigating the app's own window. A footnote's links move within the
// answer's own column. Blocks past the limits of answerBlocks, and the whole answer should its
// rendering fail, show as plain text.
import type { Element as HastElement, ElementContent, Root as HastRoot } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { memo, useEffect, useId, useMemo, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { PanelBoundary } from "../common/PanelBoundary";
import { answerParts, MARKDOWN_MAX_CHARS, type AnswerParts } from "./answerBlocks";
import { createAnswerTrees, type AnswerTrees } from "./answerView";
import { CodeBlock } from "./CodeBlock";
import { PlainText } from "./PlainText";

const LIVE_PROTOCOLS = new Set(["http:", "https:", "mailto:"]);

// The link target when it may be followed, otherwise undefined.
export function liveHref(href: string | undefined): string | undefined {
  if (!href) return undefined;
  try {
    return LIVE_PROTOCOLS.has(new URL(href).protocol) ? href : undefined;
  } catch {
    return undefined;
  }
}

function textOf(node: ElementContent | HastElement): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

function languageOf(code: HastElement): string | undefined {
  const classes = code.properties.className;
  const names = Array.isArray(classes) ? classes.map(String) : [];
  return names.find((name) => name.startsWith("language-"))?.slice("language-".length);
}

// A footnote's link and its way back: the target is looked for in the same answer only (every column
// has notes numbered from 1) and brought into view there; nothing is navigated or handed to the shell.
function followWithinAnswer(event: MouseEvent<HTMLAnchorElement>): void {
  event.preventDefault();
  const id = event.currentTarget.getAttribute("href")?.slice(1) ?? "";
  const target = event.currentTarget.closest(".answer-md")?.querySelector<HTMLElement>(`#${CSS.escape(id)}`);
  if (!target) return;
  target.scrollIntoView?.({ block: "nearest" });
  target.tabIndex = -1;
  target.focus({ preventScroll: true });
}

const components: Partial<Components> = {
  a({ node, href, children, title: _title, ...rest }) {
    if (node?.properties.dataFootnoteRef || node?.properties.dataFootnoteBackref) {
      return (
        <a href={href} onClick={followWithinAnswer} {...rest}>
          {children}
        </a>
      );
    }
    // The tooltip is always where the link goes: an answer's own title could name another place.
    const live = liveHref(href);
    if (!live) {
      return (
        <span className="md-dead-link" title={href ? `Not opened: ${href}` : undefined}>
          {children}
        </span>
      );
    }
    return (
      <a href={live} target="_blank" rel="noopener noreferrer" title={live}>
        {children}
      </a>
    );
  },
  img({ alt, src }) {
    return (
      <span className="md-image" data-image="">
        <span className="md-image-mark">image</span> {alt ? `${alt} ` : ""}
        <span className="md-image-address">{typeof src === "string" ? src : ""}</span>
      </span>
    );
  },
  pre({ node }) {
    const code = node?.children.find((child): child is HastElement => child.type === "element" && child.tagName === "code");
    if (!code) return null;
    // The Markdown code block's own text; the parser adds one closing line break.
    const text = textOf(code).replace(/\n$/, "");
    return <CodeBlock code={text} language={languageOf(code)} growing={Boolean(node?.properties.dataGrowing)} />;
  },
  table({ node: _node, ...rest }) {
    return (
      // Focusable, so the keys scroll a table wider than its column.
      <div className="md-table" tabIndex={0} role="region" aria-label="Table">
        <table {...rest} />
      </div>
    );
  },
};

function render(tree: HastRoot | HastElement): ReactNode {
  return toJsxRuntime(tree, { Fragment, jsx, jsxs, components, passNode: true, passKeys: true, ignoreInvalidStyle: true });
}

// A block's tree stays the same object until the block changes, so a settled block renders once.
const MarkdownBlock = memo(function MarkdownBlock({ tree }: { tree: HastRoot | HastElement }) {
  return <>{render(tree)}</>;
});

const CAP_NOTE = `Past ${MARKDOWN_MAX_CHARS / 1024} KiB the answer shows as plain text.`;

function AnswerBlocks({ source, streaming }: { source: string; streaming: boolean }) {
  const idPrefix = `answer-${useId().replace(/[^\w-]/g, "")}-`;
  const trees = useRef<AnswerTrees | null>(null);
  trees.current ??= createAnswerTrees(idPrefix);
  const before = useRef<AnswerParts | undefined>(undefined);
  const parts = useMemo(() => answerParts(source, streaming, before.current), [source, streaming]);
  before.current = parts;
  // Each frame shows more of a long answer, until all of it shows.
  const [frame, setFrame] = useState(0);
  const view = trees.current.view(parts, streaming, frame);
  useEffect(() => {
    if (!view.pending) return;
    const next = requestAnimationFrame(() => setFrame((count) => count + 1));
    return () => cancelAnimationFrame(next);
  });
  return (
    <>
      {view.blocks.map((block, index) =>
        block.markdown ? <MarkdownBlock key={index} tree={block.markdown} /> : <PlainText key={index} text={block.text} />,
      )}
      {!view.pending && parts.rest !== "" && (
        <>
          <p className="md-note" data-testid="markdown-cap">
            {CAP_NOTE}
          </p>
          <PlainText text={parts.rest} />
        </>
      )}
      {view.footnotes && <MarkdownBlock tree={view.footnotes} />}
    </>
  );
}

// The same answer as long as it only grows; another one starts again after a failure.
function useAnswerNumber(source: string): number {
  const seen = useRef({ source, number: 0 });
  if (!source.startsWith(seen.current.source)) seen.current.number += 1;
  seen.current.source = source;
  return seen.current.number;
}

// `streaming`: the answer is still coming in, so its last block may still grow.
export function AnswerMarkdown({ source, streaming = false }: { source: string; streaming?: boolean }) {
  const answer = useAnswerNumber(source);
  return (
    <div className="answer-md">
      <PanelBoundary resetKey={answer} fallback={() => <PlainText text={source} />}>
        <AnswerBlocks key={answer} source={source} streaming={streaming} />
      </PanelBoundary>
    </div>
  );
}
