// Text shown as written, line for line: blocks past the Markdown limits, the part of an answer past
// the Markdown cap, and a whole answer whose rendering failed.
import { memo, useState } from "react";

// Plain text is laid out in pieces, so text that grows changes only its last piece. A piece ends at a
// line end or else a space where it can: the engine takes seconds to wrap a run of some 64 thousand
// letters without a break, and milliseconds for a few thousand.
const PLAIN_PIECE_CHARS = 8 * 1024;
// Shown at first, and added by each SHOW MORE.
const PLAIN_SHOWN_CHARS = 64 * 1024;

function pieceEnd(text: string, start: number): number {
  const end = start + PLAIN_PIECE_CHARS;
  if (end >= text.length) return text.length;
  const lineEnd = text.lastIndexOf("\n", end - 1);
  if (lineEnd > start) return lineEnd + 1;
  const space = text.lastIndexOf(" ", end - 1);
  if (space > start) return space + 1;
  return /[\ud800-\udbff]/.test(text[end - 1]) ? end - 1 : end;
}

function plainPieces(text: string): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < text.length; ) {
    const end = pieceEnd(text, start);
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

const PlainPiece = memo(function PlainPiece({ text }: { text: string }) {
  return <div className="md-plain">{text}</div>;
});

export function PlainText({ text }: { text: string }) {
  const [limit, setLimit] = useState(PLAIN_SHOWN_CHARS);
  const pieces: string[] = [];
  let left = text.length;
  for (const piece of plainPieces(text)) {
    if (text.length - left + piece.length > limit) break;
    pieces.push(piece);
    left -= piece.length;
  }
  return (
    <>
      {pieces.map((piece, index) => (
        <PlainPiece key={index} text={piece} />
      ))}
      {left > 0 && (
        <button type="button" className="md-more" onClick={() => setLimit((chars) => chars + PLAIN_SHOWN_CHARS)}>
          SHOW MORE ({Math.ceil(left / 1024)} KiB LEFT)
        </button>
      )}
    </>
  );
}
