#pragma once
// Fontconfig reads its configuration and caches on first use, about 3 ms,
// the largest part of a first line of text. A start whose first window is
// likely to draw text (a returning user's) has it done on a thread of its
// own while the window is being built.

namespace parvel {

// Starts fontconfig's set-up on a thread of its own (once; nothing where
// the toolkit does not use fontconfig).
void startFontSetUpAside();
// Waits until that set-up has finished, so that the toolkit never does it a
// second time beside it; returns at once when none was started.
void awaitFontSetUp();

} // namespace parvel
