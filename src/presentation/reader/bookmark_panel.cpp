/*
 * Lists one book's bookmarks or highlights in rows that a delegate paints, buttons included.
 * rebuild() is the centre: it rereads the annotations and sets the chips, filter buttons, model
 * and empty text from tab_ and filter_; it runs after a tab or filter change, a stored memo or a
 * stored deletion. As the row buttons are only drawn, the event filter records the mouse position
 * and the click handler derives from it whether to delete, edit or jump. Memo editing and export
 * wait for an answer, then test that the panel still exists and is visible.
 */
#include "presentation/reader/bookmark_panel.h"

#include "application/async/completer.h"
#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/reader/book_annotations.h"
#include "application/reader/contents_logic.h"
#include "application/reader/reader_library.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/shell/failure_reasons.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace parvel {

namespace {

// Width of one drawn button. The painting and the click handler both measure with it, so a button
// is hit where it is seen.
constexpr int kActionWidth = 36;

QColor paletteColor(int color) {
  QColor c = QColor::fromRgba(highlightPaletteColor(color));
  c.setAlphaF(0.95f);
  return c;
}

// Up to two lines of text in the width, the second ending in an ellipsis when cut.
QString twoLines(const QString &text, const QFont &font, int width) {
  // Newlines become spaces first, so a newline in the result means a second line; paint() reads
  // the title's height from that.
  QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')), font);
  const QString flat = layout.text();
  layout.beginLayout();
  QString out;
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    // The width can reach zero or below in a very narrow row, hence the lower bound.
    line.setLineWidth(std::max(1, width));
    // The second line is cut when text remains after it. With 100 characters and 40 on each line,
    // 40 + 40 < 100, so everything from character 40 on is handed to the elision, which fits it to
    // the width.
    if (i == 1 && line.textStart() + line.textLength() < flat.size()) {
      out += QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
      break;
    }
    out += flat.mid(line.textStart(), line.textLength());
    if (i == 0)
      out += QLatin1Char('\n');
  }
  layout.endLayout();
  // Drops the newline added after the first line when no second line followed.
  return out.trimmed();
}

// One annotation row: its mark, its preview in up to two lines, its memo line,
// and the memo and delete buttons at the right.
class AnnotationDelegate : public QStyledItemDelegate {
public:
  AnnotationDelegate(ReaderThemeColors colors, QObject *parent) : QStyledItemDelegate(parent), c_(colors) {}
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The 8 pixels taken off at the right are subtracted again in the click handler; change both
    // together.
    const QRect r = option.rect.adjusted(16, 6, -8, -6);
    const QVariant color = index.data(BookmarkPanel::ColorRole);
    const QPoint mark(r.left() + 9, r.center().y());
    // A valid ColorRole is what marks a row as a highlight: it gets a dot in its colour, while a
    // bookmark gets a flag in the accent colour.
    if (color.isValid()) {
      p->setPen(Qt::NoPen);
      p->setBrush(paletteColor(color.toInt()));
      p->drawEllipse(QPointF(mark), 7, 7);
    } else {
      p->setPen(Qt::NoPen);
      p->setBrush(QColor::fromRgba(c_.accent));
      const QPointF flag[5] = {mark + QPointF(-6, -9), mark + QPointF(6, -9), mark + QPointF(6, 9),
                               mark + QPointF(0, 4), mark + QPointF(-6, 9)};
      p->drawPolygon(flag, 5);
    }
    // A highlight has only the delete button; a bookmark also has the memo button to its left.
    const int actions = color.isValid() ? 1 : 2;
    const QColor faded = QColor::fromRgba(c_.faded);
    QRect action(r.right() - kActionWidth, option.rect.top(), kActionWidth, option.rect.height());
    const QRectF glyph(0, 0, 18, 18);
    paintIcon(*p, glyph.translated(QRectF(action).center() - glyph.center()), Icon::deleteOutline, faded);
    if (actions == 2) {
      action.translate(-kActionWidth, 0);
      paintIcon(*p, glyph.translated(QRectF(action).center() - glyph.center()), Icon::edit, faded);
    }
    const int left = r.left() + 34;
    // The text ends where the buttons begin. In a row 400 wide starting at 0, left is 50 and
    // r.right() is 391, which leaves 305 for a highlight and 269 for a bookmark.
    const int width = r.right() - actions * kActionWidth - left;
    QFont title = option.font;
    title.setPixelSize(13);
    const QString memo = index.data(BookmarkPanel::MemoRole).toString();
    const QString text = twoLines(index.data().toString(), title, width);
    const int titleHeight = QFontMetrics(title).lineSpacing() * (text.contains(QLatin1Char('\n')) ? 2 : 1);
    QFont sub = option.font;
    sub.setPixelSize(12);
    const int subHeight = memo.isEmpty() ? 0 : QFontMetrics(sub).lineSpacing();
    // Title and memo are centred as one block: a title of 36 and a memo of 16 start 26 above the
    // middle.
    int y = r.center().y() - (titleHeight + subHeight) / 2;
    p->setFont(title);
    p->setPen(QColor::fromRgba(c_.foreground));
    p->drawText(QRect(left, y, width, titleHeight), Qt::AlignLeft | Qt::AlignTop, text);
    if (!memo.isEmpty()) {
      p->setFont(sub);
      p->setPen(QColor::fromRgba(c_.faded));
      p->drawText(QRect(left, y + titleHeight, width, subHeight), Qt::AlignLeft | Qt::AlignTop,
                  QFontMetrics(sub).elidedText(QString(memo).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                               Qt::ElideRight, width));
    }
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    // The taller row makes room for the memo line that paint() adds under the same condition.
    return QSize(0, index.data(BookmarkPanel::MemoRole).toString().isEmpty() ? 56 : 68);
  }

private:
  ReaderThemeColors c_;
};

} // namespace

BookmarkPanel::SavePathAsker BookmarkPanel::dialogSavePathAsker() {
  return [](QWidget *parent, QString suggested) -> std::optional<QString> {
    // In the documents folder, not wherever the process was started.
    const QString path =
        QFileDialog::getSaveFileName(parent, QString(), QDir(exportFolder()).filePath(suggested));
    // The file dialog reports a cancel as an empty path.
    if (path.isEmpty())
      return std::nullopt;
    return path;
  };
}

BookmarkPanel::MemoAsker BookmarkPanel::dialogMemoAsker() {
  return [](QWidget *parent, QString memo) -> QCoro::Task<std::optional<QString>> {
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("memoDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(parvel::tr(QStringLiteral("책갈피 메모")));
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(parvel::tr(QStringLiteral("책갈피 메모")), dialog);
    column->addWidget(title);
    auto *field = new QPlainTextEdit(memo, dialog);
    field->setObjectName(QStringLiteral("memoField"));
    field->setPlaceholderText(parvel::tr(QStringLiteral("메모 입력")));
    // A memo is plain text: Tab goes on to the buttons.
    field->setTabChangesFocus(true);
    field->setFixedHeight(QFontMetrics(field->font()).lineSpacing() * 3 + 12);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(parvel::tr(QStringLiteral("취소")), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancelButton"));
    buttons->addButton(parvel::tr(QStringLiteral("저장")), QDialogButtonBox::AcceptRole)
        ->setObjectName(QStringLiteral("saveButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // The answer travels through a completer owned by the connection: a
    // signal awaiter tied to the dialog would die with it, since the dialog
    // deletes itself once closed, before a queued resume could run.
    Completer<std::optional<QString>> answer;
    // Taken before the completer is moved into the connection below, after which the local one can
    // no longer be used.
    auto waiting = answer.wait();
    // Closing the dialog in a way other than accepting gives none. An accepted empty field gives
    // an empty string, which the caller treats as an answer and not as a cancel.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer = std::move(answer), field](int result) {
      answer.complete(result == QDialog::Accepted ? std::optional<QString>(field->toPlainText())
                                                  : std::nullopt);
    });
    // open() returns at once, so the coroutine suspends at the wait below instead of running a
    // nested event loop.
    dialog->open();
    field->setFocus();
    const std::optional<QString> text = co_await waiting;
    co_return text;
  };
}

// The args parameter is moved from by the first initialisers, so the later ones read
// args_.bookHash. This relies on args_ being declared before annotations_ in the class.
BookmarkPanel::BookmarkPanel(ProviderContainer &providers, BookmarkPanelArgs args, SavePathAsker askPath,
                             MemoAsker askMemo, QWidget *parent)
    : QWidget(parent), providers_(providers), args_(std::move(args)), askPath_(std::move(askPath)),
      askMemo_(std::move(askMemo)),
      annotations_(std::make_shared<BookAnnotations>(providers, args_.bookHash)),
      library_(std::make_shared<ReaderLibrary>(providers)) {
  setObjectName(QStringLiteral("bookmarkPanel"));
  const ReaderThemeColors colors = readerThemeColors(providers.read(readerSettingsProvider).state().theme);
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 0);
  auto *header = new QHBoxLayout;
  header->setContentsMargins(20, 4, 12, 4);
  auto *title = new QLabel(parvel::tr(QStringLiteral("주석")), this);
  title->setObjectName(QStringLiteral("panelTitle"));
  title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
  header->addWidget(title, 1);
  bookmarkChip_ = new QPushButton(this);
  highlightChip_ = new QPushButton(this);
  for (QPushButton *chip : {bookmarkChip_, highlightChip_}) {
    // A click flips a checkable button by itself, even the one of the current tab. selectTab()
    // ends in rebuild(), which sets both chips from tab_ again.
    chip->setCheckable(true);
    chip->setFlat(true);
  }
  header->addWidget(bookmarkChip_);
  header->addSpacing(8);
  header->addWidget(highlightChip_);
  connect(bookmarkChip_, &QPushButton::clicked, this, [this] { selectTab(0); });
  connect(highlightChip_, &QPushButton::clicked, this, [this] { selectTab(1); });
  exportButton_ = new QToolButton(this);
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  exportButton_->setIconSize(QSize(22, 22));
  exportButton_->setToolTip(parvel::tr(QStringLiteral("Markdown으로 내보내기")));
  exportButton_->setAutoRaise(true);
  QPointer<BookmarkPanel> self(this);
  connect(exportButton_, &QToolButton::clicked, this, [self] {
    if (self)
      spawn(self->exportMarkdown());
  });
  header->addWidget(exportButton_);
  column->addLayout(header);

  filterRow_ = new QWidget(this);
  auto *filters = new QHBoxLayout(filterRow_);
  filters->setContentsMargins(20, 2, 20, 6);
  filters->setSpacing(8);
  // -1 stands for no filter and 0 to 3 for the colour slots. The object names are shifted by one,
  // from filter0 to filter4.
  for (int f = -1; f < 4; ++f) {
    auto *b = new QToolButton(filterRow_);
    b->setObjectName(QStringLiteral("filter%1").arg(f + 1));
    b->setFixedSize(26, 26);
    b->setCheckable(true);
    if (f < 0) {
      b->setText(parvel::tr(QStringLiteral("전체")));
    }
    // rebuild() reads the slot back from this property to style the button and to tell whether it
    // is selected.
    b->setProperty("filterColor", f);
    connect(b, &QToolButton::clicked, this, [this, f] { setFilter(f); });
    filters->addWidget(b);
    filterButtons_.append(b);
  }
  filterCount_ = new QLabel(filterRow_);
  filterCount_->setObjectName(QStringLiteral("filterCount"));
  filterCount_->setProperty("role", QStringLiteral("readerFaded"));
  filterCount_->setStyleSheet(QStringLiteral("font-size: 12px;"));
  filters->addWidget(filterCount_);
  filters->addStretch(1);
  column->addWidget(filterRow_);

  auto *body = new QWidget(this);
  auto *stack = new QStackedLayout(body);
  list_ = new QListView(body);
  list_->setObjectName(QStringLiteral("annotationList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  model_ = new QStandardItemModel(this);
  list_->setModel(model_);
  list_->setItemDelegate(new AnnotationDelegate(colors, list_));
  // Mouse events of a list view arrive at its viewport, and clicked() carries an index but no
  // position.
  list_->viewport()->installEventFilter(this);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) {
    // Which part of the row was hit: the buttons at the right, else the row.
    const QPoint at = lastPress_;
    const QRect rect = list_->visualRect(index);
    // Distance from the right edge of the painted content. With rect.right() at 399, a click at x
    // = 380 gives 11 and deletes; x = 340 gives 51, which edits a bookmark's memo but jumps for a
    // highlight. In the margin, x = 395 gives -4 and counts as the row.
    const int fromRight = rect.right() - 8 - at.x();
    const bool isBookmark = !index.data(ColorRole).isValid();
    if (rect.contains(at) && fromRight >= 0 && fromRight < kActionWidth)
      spawn(deleteRow(index.row()));
    else if (rect.contains(at) && isBookmark && fromRight >= kActionWidth && fromRight < 2 * kActionWidth)
      spawn(editMemo(index.row()));
    else
      tapRow(index.row());
  });
  stack->addWidget(list_);
  empty_ = new QLabel(body);
  empty_->setObjectName(QStringLiteral("emptyText"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setProperty("role", QStringLiteral("readerFaded"));
  stack->addWidget(empty_);
  column->addWidget(body, 1);
  // Last, because it uses the widgets and the model created above.
  rebuild();
}

bool BookmarkPanel::eventFilter(QObject *watched, QEvent *event) {
  // Remembers where a row was hit, for the buttons drawn at its right.
  if (watched == list_->viewport() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
    lastPress_ = static_cast<QMouseEvent *>(event)->position().toPoint();
  // The event is only observed and still reaches the list. The filter runs before the list handles
  // the release and emits clicked(), so lastPress_ then holds the release point.
  return QWidget::eventFilter(watched, event);
}

QSize BookmarkPanel::sizeHint() const {
  // Asks for 60 percent of the window's height: 480 in a window 800 high.
  const QWidget *w = window();
  return QSize(QWidget::sizeHint().width(), w ? int(w->height() * 0.6) : 480);
}

void BookmarkPanel::selectTab(int tab) {
  // Out-of-range values are pulled in, so 5 selects the highlights.
  tab_ = std::clamp(tab, 0, 1);
  rebuild();
}

void BookmarkPanel::setFilter(int filter) {
  // Values below -1 become -1 and those above 3 become 3. The filter is kept while the bookmarks
  // are shown, but narrows only the highlights.
  filter_ = std::clamp(filter, -1, 3);
  rebuild();
}

void BookmarkPanel::rebuild() {
  // Both lists are reread whatever the tab, since the chips show both counts. On the bookmark tab
  // the model gets its rows in the order of bookmarks_, and editMemo() uses the row number as an
  // index into it.
  bookmarks_ = textBookmarks(annotations_->bookmarks());
  highlights_ = annotations_->highlights();
  shownHighlights_.clear();
  for (const Highlight &h : highlights_)
    if (filter_ < 0 || colorSlot(h.color) == filter_)
      shownHighlights_.append(h);

  bookmarkChip_->setText(trf(QStringLiteral("책갈피 {n}"), {{QStringLiteral("n"), int(bookmarks_.size())}}));
  highlightChip_->setText(
      trf(QStringLiteral("하이라이트 {n}"), {{QStringLiteral("n"), int(highlights_.size())}}));
  bookmarkChip_->setChecked(tab_ == 0);
  highlightChip_->setChecked(tab_ == 1);
  // Export covers both kinds, so one annotation of either kind is enough to show the button,
  // whatever the tab.
  exportButton_->setVisible(!bookmarks_.isEmpty() || !highlights_.isEmpty());

  const ReaderThemeColors colors = readerThemeColors(providers_.read(readerSettingsProvider).state().theme);
  exportButton_->setIcon(icon(Icon::saveAlt, QColor::fromRgba(colors.foreground)));
  // Tests the unfiltered list: a colour without matches leaves the row visible, so the filter can
  // still be changed back.
  filterRow_->setVisible(tab_ == 1 && !highlights_.isEmpty());
  for (QAbstractButton *b : filterButtons_) {
    const int f = b->property("filterColor").toInt();
    const bool selected = f == filter_;
    b->setChecked(selected);
    QColor border = QColor::fromRgba(colors.faded);
    border.setAlphaF(0.4f);
    const QString fill = f < 0 ? QStringLiteral("transparent") : paletteColor(f).name(QColor::HexArgb);
    b->setText(f < 0 ? parvel::tr(QStringLiteral("전체")) : QString());
    b->setIcon(f >= 0 && selected ? icon(Icon::check, QColor(0, 0, 0, 138)) : QIcon());
    // The radius of 13 is half the fixed button size of 26 and makes a circle. The selected button
    // differs by a thicker border in the accent colour.
    b->setStyleSheet(
        QStringLiteral("QToolButton { border-radius: 13px; background: %1; border: %2px solid %3; "
                       "font-size: 9px; color: %4; }")
            .arg(fill)
            .arg(selected ? 2 : 1)
            .arg(selected ? QColor::fromRgba(colors.accent).name(QColor::HexArgb)
                          : border.name(QColor::HexArgb))
            .arg(f < 0 ? QColor::fromRgba(colors.foreground).name(QColor::HexArgb)
                       : QStringLiteral("rgba(0,0,0,138)")));
  }
  filterCount_->setVisible(filter_ >= 0);
  filterCount_->setText(trf(QStringLiteral("{n}개"), {{QStringLiteral("n"), int(shownHighlights_.size())}}));

  // Clearing invalidates the old indexes and items, so the row handlers copy what they need out of
  // the model before a rebuild.
  model_->clear();
  // A missing and an empty memo both give an empty string, for which the delegate draws no memo
  // line and uses the lower row.
  auto memoLine = [](const std::optional<QString> &memo) {
    return memo && !memo->isEmpty() ? trf(QStringLiteral("메모: {memo}"), {{QStringLiteral("memo"), *memo}})
                                    : QString();
  };
  if (tab_ == 0) {
    // No ColorRole is set on these items; its absence is how painting, clicks and deletion
    // recognise a bookmark.
    for (const Bookmark &b : bookmarks_) {
      auto *item = new QStandardItem(b.preview);
      item->setData(b.id, IdRole);
      item->setData(b.charOffset, OffsetRole);
      item->setData(memoLine(b.memo), MemoRole);
      model_->appendRow(item);
    }
    empty_->setText(parvel::tr(
        QStringLiteral("책갈피가 없습니다.\n상단의 책갈피 추가 버튼으로 현재 위치를 저장하세요.")));
  } else {
    for (const Highlight &h : shownHighlights_) {
      auto *item = new QStandardItem(h.preview);
      item->setData(h.id, IdRole);
      item->setData(h.startOff, OffsetRole);
      item->setData(memoLine(h.memo), MemoRole);
      item->setData(colorSlot(h.color), ColorRole);
      model_->appendRow(item);
    }
    empty_->setText(parvel::tr(QStringLiteral(
        "하이라이트가 없습니다.\n본문을 길게 누르거나 우클릭하면 그 문장을 형광펜으로 칠할 수 있습니다.")));
  }
  // The static cast holds as long as the list's parent is the body widget with the stacked layout
  // from the constructor.
  auto *stack = static_cast<QStackedLayout *>(list_->parentWidget()->layout());
  stack->setCurrentWidget(model_->rowCount() == 0 ? static_cast<QWidget *>(empty_) : list_);
}

void BookmarkPanel::tapRow(int row) {
  // The row may come from a caller other than the list, so one outside the model is ignored.
  if (row < 0 || row >= model_->rowCount())
    return;
  const qint64 offset = model_->item(row)->data(OffsetRole).toLongLong();
  // Without a jump handler the tap still closes the sheet.
  if (args_.onJump)
    args_.onJump(offset, 0.0, true);
  dismissSheet(this);
}

QCoro::Task<> BookmarkPanel::deleteRow(int row) {
  if (row < 0 || row >= model_->rowCount())
    co_return;
  // The kind is taken from the row itself and not from tab_, so the id goes to the store it
  // belongs to.
  const QString id = model_->item(row)->data(IdRole).toString();
  // Refused by the disk: kept and written with the next write; the store's
  // handler says so.
  const bool stored = model_->item(row)->data(ColorRole).isValid() ? annotations_->deleteHighlight(id)
                                                                   : annotations_->deleteBookmark(id);
  // The row stays in the list when the deletion reports false.
  if (!stored)
    co_return;
  rebuild();
}

QCoro::Task<> BookmarkPanel::editMemo(int row) {
  // Only bookmarks have an editable memo here; on the highlight tab the row would index the wrong
  // list.
  if (tab_ != 0 || row < 0 || row >= bookmarks_.size())
    co_return;
  // A copy, because a rebuild while the dialog is open replaces bookmarks_.
  const Bookmark bookmark = bookmarks_.at(row);
  QPointer<BookmarkPanel> self(this);
  const std::optional<QString> memo = co_await askMemo_(this, bookmark.memo.value_or(QString()));
  // The panel may have been closed or destroyed during the wait, so self is tested before a member
  // is used. Only a missing answer cancels; an empty one goes on and is stored as an empty memo,
  // shown like none.
  if (!memo || !self || !self->isVisible())
    co_return;
  // Refused by the disk: kept and written with the next write; the store's
  // handler says so.
  const Bookmark edited = bookmark.copyWith(Instant::now(), {.memo = memo->trimmed()});
  if (!self->annotations_->putBookmark(edited))
    co_return;
  self->rebuild();
}

QCoro::Task<> BookmarkPanel::exportMarkdown() {
  AnnotationExport in;
  // The book may be unknown to the library; a generic title then serves for both the heading data
  // and the suggested file name.
  const std::optional<Book> book = library_->book(args_.bookHash);
  in.title = book ? book->title : parvel::tr(QStringLiteral("책"));
  // Read afresh and without the colour filter, so the export holds the highlights of every colour
  // even when the list shows one.
  in.highlights = annotations_->highlights();
  in.bookmarks = textBookmarks(annotations_->bookmarks());
  in.locationLabel = args_.locationLabel;
  in.textOf = args_.textOf;
  in.exportedAt = QDateTime::currentDateTime();
  // The text is composed before the path is asked for, so it reflects the annotations at the time
  // of the click and needs nothing from the panel afterwards.
  const QString text = annotationsMarkdown(in);
  const QString suggested = annotationsFileName(in.title);
  QPointer<BookmarkPanel> self(this);
  try {
    const std::optional<QString> path = askPath_(this, suggested);
    // The file dialog runs its own event loop, in which the panel can be closed or destroyed.
    if (!path || !self || !self->isVisible())
      co_return;
    writeTextFileAtomically(*path, text);
    showSnackBar(self, trf(QStringLiteral("내보냈습니다: {path}"), {{QStringLiteral("path"), *path}}));
  } catch (const std::exception &e) {
    // Covers an exception from the path question as well as from the write; the message needs a
    // visible panel to appear on.
    if (self && self->isVisible())
      showSnackBar(self, trf(QStringLiteral("내보내기 실패: {err}"),
                             {{QStringLiteral("err"), loggedFailureReason(u"annotations export", e)}}));
  }
  co_return;
}

} // namespace parvel
