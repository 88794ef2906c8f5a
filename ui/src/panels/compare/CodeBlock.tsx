// A fenced code block with its copy button. Colouring comes from a small highlighter loaded with the
// first code block that names a language; until then, or for a language it does not know, the code
// shows plain.
import { createElement, useEffect, useState, type ReactNode } from "react";
import { CopyButton } from "../common/CopyButton";
import type { Highlighted } from "./highlight";

type ElementContent = Highlighted["children"][number];

let highlighter: Promise<typeof import("./highlight")> | undefined;
function loadHighlighter(): Promise<typeof import("./highlight")> {
  highlighter ??= import("./highlight");
  return highlighter;
}

// The highlighter's tree holds only spans with class names and text; nothing else is made.
function render(nodes: readonly ElementContent[]): ReactNode[] {
  return nodes.map((node, index) => {
    if (node.type === "text") return node.value;
    if (node.type !== "element") return null;
    const classes = node.properties.className;
    const className = Array.isArray(classes) ? classes.join(" ") : undefined;
    return createElement("span", { key: index, className }, render(node.children as ElementContent[]));
  });
}

export function CodeBlock({ code, language }: { code: string; language?: string }) {
  const [tree, setTree] = useState<Highlighted | null>(null);
  useEffect(() => {
    setTree(null);
    if (!language) return;
    let current = true;
    loadHighlighter()
      .then(({ highlight }) => current && setTree(highlight(language, code)))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [code, language]);
  return (
    <div className="md-code" data-language={language ?? ""}>
      <div className="md-code-bar">
        <span>{language ?? "code"}</span>
        <CopyButton text={code} label={`Copy ${language ?? ""} code`.replace("  ", " ")} />
      </div>
      <pre>
        <code className="hljs">{tree ? render(tree.children) : code}</code>
      </pre>
    </div>
  );
}
