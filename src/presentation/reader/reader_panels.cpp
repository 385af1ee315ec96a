/*
 * Each function builds one panel, hands it to showReaderSheet and suspends until the sheet
 * answers. Arguments come by value, so the coroutine owns them and can move them into the panel,
 * while the provider container stays a reference and has to outlive the wait. Most panels act
 * through the callbacks they were given and their answer is dropped; the highlight editor and the
 * encoding choice return theirs to the caller.
 */
#include "presentation/reader/reader_panels.h"

#include "presentation/reader/behavior_settings_panel.h"
#include "presentation/reader/bookmark_panel.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/highlight_editor_panel.h"
#include "presentation/reader/page_jump_panel.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/reader/search_panel.h"
#include "presentation/reader/text_settings_panel.h"
#include "presentation/reader/toc_panel.h"
#include "presentation/reader/tts_panel.h"

namespace parvel {

QCoro::Task<> showTocPanel(QWidget *anchor, ProviderContainer &providers, TocPanelArgs args) {
  auto *panel = new TocPanel(providers, std::move(args));
  // The bool only fills the sheet's result type. Waiting still matters: the returned task finishes
  // when the sheet is done, so a caller can await the closing.
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<> showBookmarkPanel(QWidget *anchor, ProviderContainer &providers, BookmarkPanelArgs args) {
  auto *panel = new BookmarkPanel(providers, std::move(args));
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<> showSearchPanel(QWidget *anchor, ProviderContainer &providers, SearchPanelArgs args) {
  // This panel takes the fields one by one, so args is left moved-from here and must not be read
  // after this line.
  auto *panel = new SearchPanel(providers, std::move(args.text), std::move(args.lastResult),
                                std::move(args.onJump), std::move(args.onResult));
  // The one sheet here that asks to be expanded.
  std::optional<bool> closed =
      co_await showReaderSheet<bool>(anchor, providers, panel, ReaderSheetOptions{.expanded = true});
  Q_UNUSED(closed);
}

QCoro::Task<> showPageJumpPanel(QWidget *anchor, ProviderContainer &providers, PageJumpPanelArgs args) {
  // The two page numbers are read once, as the panel is built; a position that moves later does
  // not reach it through these arguments.
  auto *panel = new PageJumpPanel(providers, args.current, args.total, std::move(args.onGo));
  std::optional<bool> closed = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(closed);
}

QCoro::Task<> showTtsPanel(QWidget *anchor, ProviderContainer &providers, TtsPanelArgs args) {
  auto *panel = new TtsPanel(providers, std::move(args));
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<> showTextSettingsPanel(QWidget *anchor, ProviderContainer &providers) {
  auto *panel = new ReaderSettingsPanel(providers);
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<> showBehaviorSettingsPanel(QWidget *anchor, ProviderContainer &providers) {
  auto *panel = new ReaderBehaviorPanel(providers);
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<std::optional<HighlightEditResult>>
showHighlightEditor(QWidget *anchor, ProviderContainer &providers, HighlightEditorArgs args) {
  auto *panel = new HighlightEditorPanel(providers, std::move(args));
  // An empty optional passes through unchanged, so the caller must tell it apart from a save or
  // delete answer. The sheet is asked to fit its content.
  std::optional<HighlightEditResult> result = co_await showReaderSheet<HighlightEditResult>(
      anchor, providers, panel, ReaderSheetOptions{.fitContent = true});
  co_return result;
}

QCoro::Task<std::optional<QString>> showEncodingChoice(QWidget *anchor, ProviderContainer &providers,
                                                       Book book, OpenedText opened) {
  auto *panel = new EncodingPanel(providers, std::move(book), opened);
  // The answer is just an id; decoding the text again with it is left to the caller.
  std::optional<QString> chosen = co_await showReaderSheet<QString>(anchor, providers, panel);
  co_return chosen;
}

} // namespace parvel
