#include "presentation/reader/reader_panels.h"

#include "core/i18n/tr.h"
#include "presentation/reader/behavior_settings_panel.h"
#include "presentation/reader/bookmark_panel.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/page_jump_panel.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/reader/search_panel.h"
#include "presentation/reader/text_settings_panel.h"
#include "presentation/reader/toc_panel.h"
#include "presentation/reader/tts_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

// Stands in for a panel not built yet: its name and a line saying it comes later.
QCoro::Task<> showPlaceholder(QWidget *anchor, ProviderContainer &providers, const QString &name) {
  auto *panel = new QWidget;
  panel->setObjectName(QStringLiteral("readerPanelPlaceholder"));
  auto *column = new QVBoxLayout(panel);
  column->setContentsMargins(20, 16, 20, 16);
  auto *title = new QLabel(parvel::tr(name), panel);
  title->setObjectName(QStringLiteral("panelTitle"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  column->addWidget(title);
  auto *line = new QLabel(trf(QStringLiteral("{name}: 다음 업데이트에서 제공됩니다"),
                              {{QStringLiteral("name"), parvel::tr(name)}}),
                          panel);
  line->setProperty("role", QStringLiteral("readerFaded"));
  line->setWordWrap(true);
  column->addWidget(line);
  auto *close = new QPushButton(parvel::tr(QStringLiteral("닫기")), panel);
  QObject::connect(close, &QPushButton::clicked, panel, [panel] { dismissSheet(panel); });
  column->addWidget(close, 0, Qt::AlignRight);
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

} // namespace

QCoro::Task<> showTocPanel(QWidget *anchor, ProviderContainer &providers, TocPanelArgs args) {
  auto *panel = new TocPanel(providers, std::move(args));
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<> showBookmarkPanel(QWidget *anchor, ProviderContainer &providers, BookmarkPanelArgs args) {
  auto *panel = new BookmarkPanel(providers, std::move(args));
  std::optional<bool> none = co_await showReaderSheet<bool>(anchor, providers, panel);
  Q_UNUSED(none);
}

QCoro::Task<> showSearchPanel(QWidget *anchor, ProviderContainer &providers, SearchPanelArgs args) {
  auto *panel = new SearchPanel(providers, std::move(args.text), std::move(args.lastResult),
                                std::move(args.onJump), std::move(args.onResult));
  std::optional<bool> closed =
      co_await showReaderSheet<bool>(anchor, providers, panel, ReaderSheetOptions{.expanded = true});
  Q_UNUSED(closed);
}

QCoro::Task<> showPageJumpPanel(QWidget *anchor, ProviderContainer &providers, PageJumpPanelArgs args) {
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
  co_await showPlaceholder(
      anchor, providers, args.isNew ? QStringLiteral("하이라이트 추가") : QStringLiteral("하이라이트 편집"));
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> showEncodingChoice(QWidget *anchor, ProviderContainer &providers,
                                                       Book book, OpenedText opened) {
  auto *panel = new EncodingPanel(providers, std::move(book), opened);
  std::optional<QString> chosen = co_await showReaderSheet<QString>(anchor, providers, panel);
  co_return chosen;
}

} // namespace parvel
