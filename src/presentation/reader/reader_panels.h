#pragma once
// The reader's panels, one function each, shown in the reader sheet frame.
// The reader hands each what it needs and acts on what it answers.

#include "application/providers/provider_container.h"
#include "application/reader/reader_annotations.h"
#include "core/text/text_index.h"
#include "core/text/text_open.h"
#include "core/text/text_search.h"
#include "domain/models/book.h"
#include "domain/models/folder_units.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace parvel {

using JumpCallback = std::function<void(qint64 offset, double alignment, bool trackReturn)>;

struct TocPanelArgs {
  TextIndex index;
  qint64 currentOffset = 0;
  JumpCallback onJump;
  QList<FolderNeighbor> units;
  qint64 currentUnit = -1;
  std::function<void(FolderNeighbor)> onOpenUnit;
};

struct BookmarkPanelArgs {
  QString bookHash;
  JumpCallback onJump;
  std::function<QString(qint64 offset)> locationLabel;
  std::function<QString(qint64 start, qint64 end)> textOf;
};

struct SearchPanelArgs {
  QString text;
  std::optional<SearchResult> lastResult;
  std::function<void(qint64 offset)> onJump;
  std::function<void(std::optional<SearchResult>)> onResult;
};

struct PageJumpPanelArgs {
  qint64 current = 1;
  qint64 total = 1;
  std::function<void(qint64 page)> onGo;
};

struct TtsPanelArgs {
  std::function<void()> onStart;
  std::function<qint64()> chapterEndOffset;
  bool autoScroll = false;
  std::function<void(bool on)> onAutoScrollChanged;
};

struct HighlightEditorArgs {
  QString preview;
  int color = 0; // may lie outside 0..3 when another device wrote it
  std::optional<QString> memo;
  bool isNew = true;
  QStringList candidates; // dictionary keys of the pressed word, best first
  bool highlightEnabled = true;
  bool dictionaryEnabled = true;
  // Stores a save or delete answer before the editor closes; throws when it
  // cannot, and the editor then stays open with what was typed.
  std::function<void(const HighlightEditResult &)> store;
};

QCoro::Task<> showTocPanel(QWidget *anchor, ProviderContainer &providers, TocPanelArgs args);
QCoro::Task<> showBookmarkPanel(QWidget *anchor, ProviderContainer &providers, BookmarkPanelArgs args);
QCoro::Task<> showSearchPanel(QWidget *anchor, ProviderContainer &providers, SearchPanelArgs args);
QCoro::Task<> showPageJumpPanel(QWidget *anchor, ProviderContainer &providers, PageJumpPanelArgs args);
QCoro::Task<> showTtsPanel(QWidget *anchor, ProviderContainer &providers, TtsPanelArgs args);
QCoro::Task<> showTextSettingsPanel(QWidget *anchor, ProviderContainer &providers);
QCoro::Task<> showBehaviorSettingsPanel(QWidget *anchor, ProviderContainer &providers);
// None when the user closes the editor without a choice.
QCoro::Task<std::optional<HighlightEditResult>>
showHighlightEditor(QWidget *anchor, ProviderContainer &providers, HighlightEditorArgs args);

// The encoding choice of a plain-text book: the chosen id, or none.
QCoro::Task<std::optional<QString>> showEncodingChoice(QWidget *anchor, ProviderContainer &providers,
                                                       Book book, OpenedText opened);

// The panels a reader uses; tests put their own in.
struct ReaderPanels {
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &, TocPanelArgs)> toc = showTocPanel;
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &, BookmarkPanelArgs)> bookmarks =
      showBookmarkPanel;
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &, SearchPanelArgs)> search = showSearchPanel;
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &, PageJumpPanelArgs)> pageJump =
      showPageJumpPanel;
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &, TtsPanelArgs)> tts = showTtsPanel;
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &)> textSettings = showTextSettingsPanel;
  std::function<QCoro::Task<>(QWidget *, ProviderContainer &)> behaviorSettings = showBehaviorSettingsPanel;
  std::function<QCoro::Task<std::optional<HighlightEditResult>>(QWidget *, ProviderContainer &,
                                                                HighlightEditorArgs)>
      highlightEditor = showHighlightEditor;
  std::function<QCoro::Task<std::optional<QString>>(QWidget *, ProviderContainer &, Book, OpenedText)>
      encoding = showEncodingChoice;
};

} // namespace parvel
