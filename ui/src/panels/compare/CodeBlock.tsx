// A fenced code block with its copy button. Colouring comes from the highlighter's worker (see
// highlighter.ts); until it answers, for a language it does not know, for code past its limits and
// while the block still streams in, the code shows plain.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { CopyButton } from "../common/CopyButton";
import type { Highlighted } from "./highlight";
import { highlightCode } from "./highlighter";
import "./highlight.css";

type ElementContent = Highlighted["children"][number];

// The highlighter's tree holds only spans with class names and text; nothing else is made, and text
// is only ever text. Built by hand, not by React: a block of code is thousands of spans, and React's
// own bookkeeping for each would hold the window's thread several times as long.
function append(parent: Node, nodes: readonly ElementContent[]): void {
  const doc = parent.ownerDocument ?? document;
  for (const node of nodes) {
    if (node.type === "text") {
      parent.appendChild(doc.createTextNode(node.value));
    } else if (node.type === "element") {
      const span = doc.createElement("span");
      const classes = node.properties.className;
      if (Array.isArray(classes)) span.className = classes.join(" ");
      append(span, node.children as ElementContent[]);
      parent.appendChild(span);
    }
  }
}

function ColouredCode({ tree }: { tree: Highlighted }) {
  const code = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const fragment = document.createDocumentFragment();
    append(fragment, tree.children);
    code.current!.replaceChildren(fragment);
  }, [tree]);
  return <code ref={code} className="hljs" />;
}

// `growing`: the block's closing fence has not come yet; it is coloured once it has.
export function CodeBlock({ code, language, growing = false }: { code: string; language?: string; growing?: boolean }) {
  const [tree, setTree] = useState<Highlighted | null>(null);
  useEffect(() => {
    setTree(null);
    if (!language || growing) return;
    const shown = new AbortController();
    void highlightCode(language, code, shown.signal).then((found) => shown.signal.aborted || setTree(found));
    return () => shown.abort();
  }, [code, language, growing]);
  return (
    <div className="md-code" data-language={language ?? ""}>
      <div className="md-code-bar">
        <span>{language ?? "code"}</span>
        <CopyButton text={code} label={`Copy ${language ?? ""} code`.replace("  ", " ")} />
      </div>
      <pre tabIndex={0} role="region" aria-label={`${language ?? ""} code`.trim()}>
        {tree ? <ColouredCode tree={tree} /> : <code className="hljs">{code}</code>}
      </pre>
    </div>
  );
}
