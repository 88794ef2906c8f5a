// A model's answer as Markdown (CommonMark and GFM). The answer is untrusted: raw HTML stays text,
// images are never fetched (their description and address are shown instead), and only absolute
// http, https and mailto links are live, opening in a new window, which the shell hands to the
// system browser instead of ever navigating the app's own window.
import Markdown, { defaultUrlTransform, type Components, type ExtraProps, type UrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { CodeBlock } from "./CodeBlock";

type Element = NonNullable<ExtraProps["node"]>;
type ElementContent = Element["children"][number];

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

// An image's address is only ever shown as text, so it is kept as written.
const urlTransform: UrlTransform = (url, key, node) => (node.tagName === "img" && key === "src" ? url : defaultUrlTransform(url));

function textOf(node: ElementContent | Element): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

function languageOf(code: Element): string | undefined {
  const classes = code.properties.className;
  const names = Array.isArray(classes) ? classes.map(String) : [];
  return names.find((name) => name.startsWith("language-"))?.slice("language-".length);
}

interface TreeNode {
  type: string;
  value?: string;
  children?: TreeNode[];
}

function quotedHtml(value: string): TreeNode {
  return { type: "element", tagName: "code", properties: { className: ["md-raw"] }, children: [{ type: "text", value }] } as TreeNode;
}

// Raw HTML reads as quoted markup, so it is not taken for the answer's prose. The renderer would make
// it plain text anyway; it never becomes elements either way.
function quoteRawHtml() {
  const walk = (parent: TreeNode, top: boolean): void => {
    parent.children = parent.children?.map((child) => {
      if (child.type === "raw") {
        const code = quotedHtml(child.value ?? "");
        return top ? ({ type: "element", tagName: "p", properties: {}, children: [code] } as TreeNode) : code;
      }
      if (child.children) walk(child, false);
      return child;
    });
  };
  return (tree: TreeNode) => walk(tree, true);
}

const components: Components = {
  a({ node: _node, href, children, ...rest }) {
    const live = liveHref(href);
    if (!live) {
      return (
        <span className="md-dead-link" title={href ? `Not opened: ${href}` : undefined} {...rest}>
          {children}
        </span>
      );
    }
    return (
      <a href={live} target="_blank" rel="noopener noreferrer" title={live} {...rest}>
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
    const code = node?.children.find((child): child is Element => child.type === "element" && child.tagName === "code");
    if (!code) return null;
    // The Markdown code block's own text; the renderer adds one closing line break.
    const text = textOf(code).replace(/\n$/, "");
    return <CodeBlock code={text} language={languageOf(code)} />;
  },
  table({ node: _node, ...rest }) {
    return (
      <div className="md-table">
        <table {...rest} />
      </div>
    );
  },
};

export function AnswerMarkdown({ source }: { source: string }) {
  return (
    <div className="answer-md">
      <Markdown remarkPlugins={[remarkGfm]} rehypePlugins={[quoteRawHtml]} components={components} urlTransform={urlTransform}>
        {source}
      </Markdown>
    </div>
  );
}
