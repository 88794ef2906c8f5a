#pragma once
// The page draws at most once a frame. The window's bridge hands events over at most once a frame and
// the page shows a streaming answer's text at most once a frame, both at this time.
namespace ombrix {

inline constexpr int PAGE_FRAME_MS = 16;

}  // namespace ombrix
