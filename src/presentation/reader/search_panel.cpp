/*
 * Runs a text search over a book from a query field and lists the matches as hand-painted rows. A
 * search passes from runSearch to search, which awaits the injected searcher, and then to
 * showResult, which keeps the result in shown_ and gives its matches to the model. The delegate
 * lays out a preview as each row is painted. Finished and cleared results go to onResult_, a
 * chosen row's start offset to onJump_. busy_ keeps a second search from starting during the
 * first, and because the panel may be destroyed during the wait, search tests a guarded pointer
 * before it touches members again.
 */
#include "presentation/reader/search_panel.h"

#include "application/async/spawn.h"
#include "application/reader/search_jump.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/ui/spinner.h"

#include <QCheckBox>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace parvel {

namespace {

constexpr int kRowPadH = 16;
constexpr int kRowPadV = 6;
constexpr int kPercentGap = 12;

// Writes alpha as a fraction with three fixed decimals: an alpha of 128 gives 128 / 255, written
// 0.502.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(qRed(c))
      .arg(qGreen(c))
      .arg(qBlue(c))
      .arg(QString::number(qAlpha(c) / 255.0, 'f', 3));
}

QFont pixelFont(const QFont &base, int pixels) {
  QFont f = base;
  f.setPixelSize(pixels);
  return f;
}

} // namespace

SearchMatchModel::SearchMatchModel(QString text, QObject *parent)
    : QAbstractListModel(parent), text_(std::move(text)) {}

// Swaps the whole list inside a model reset, so the view drops its old indexes instead of pointing
// at rows that no longer exist.
void SearchMatchModel::setMatches(QList<SearchMatch> matches) {
  beginResetModel();
  matches_ = std::move(matches);
  endResetModel();
}

int SearchMatchModel::rowCount(const QModelIndex &parent) const {
  // A flat list: a valid parent would be a row, and rows have no children.
  return parent.isValid() ? 0 : int(matches_.size());
}

// Unlike data, this does no range check, so the row must lie within the current matches.
SearchPreview SearchMatchModel::preview(int row) const {
  return searchPreview(text_, matches_.at(row));
}

QVariant SearchMatchModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= matches_.size())
    return {};
  const SearchMatch &m = matches_.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
  // Both roles join the three parts into one plain string. The delegate calls preview instead,
  // because it needs the lengths of the parts to place the bold range.
  case PreviewRole: {
    const SearchPreview p = searchPreview(text_, m);
    return p.before + p.match + p.after;
  }
  case PercentRole:
    return searchMatchPercent(m.start, text_.size());
  case StartRole:
    return m.start;
  default:
    return {};
  }
}

namespace {

// The preview laid out in `width`, at most two lines; the second ends in an
// ellipsis when the text goes on. Returns the height used.
struct PreviewLayout {
  std::unique_ptr<QTextLayout> layout;
  bool cut = false;
  qreal height = 0;
};

// Lays the text out once at full width and, if two lines can't hold it, a second time with the
// second line shortened by the width of an ellipsis. With a width of 300 and an ellipsis of 13,
// the second line then gets 287, which leaves paint room to draw the ellipsis after it.
PreviewLayout layoutPreview(const SearchPreview &p, const QFont &font, QRgb background, qreal width) {
  PreviewLayout out;
  const QString text = p.before + p.match + p.after;
  QTextCharFormat bold;
  bold.setFontWeight(700);
  bold.setBackground(QColor::fromRgba(background));
  // Counted in the joined text: with 10 characters before and a match of 4, the range starts at 10
  // and covers characters 10 to 13.
  const QTextLayout::FormatRange range{int(p.before.size()), int(p.match.size()), bold};
  const qreal ellipsis = QFontMetricsF(font).horizontalAdvance(QChar(0x2026));
  // First pass: does the text need more than two lines?
  auto lineCount = [&](qreal second) {
    // QTextLayout can't be copied or moved, so it lives on the heap and its pointer is handed out.
    auto l = std::make_unique<QTextLayout>(text, font);
    l->setFormats({range});
    QTextOption option;
    // A word wider than the line is broken inside, so a long run without spaces wraps instead of
    // running into the percentage.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    l->setTextOption(option);
    l->beginLayout();
    int lines = 0;
    qreal y = 0;
    int consumed = 0;
    while (lines < 2) {
      QTextLine line = l->createLine();
      // The text ran out before the second line.
      if (!line.isValid())
        break;
      line.setLineWidth(lines == 1 ? second : width);
      line.setPosition({0, y});
      y += line.height();
      // The end of the last line laid out. If it falls short of the text's length, the preview is
      // cut.
      consumed = line.textStart() + line.textLength();
      ++lines;
    }
    l->endLayout();
    return std::tuple{std::move(l), consumed < text.size(), y};
  };
  auto [l, cut, h] = lineCount(width);
  // The lower bound of 1 keeps the second line's width positive in a very narrow row.
  if (cut)
    std::tie(l, cut, h) = lineCount(std::max<qreal>(1, width - ellipsis));
  out.layout = std::move(l);
  out.cut = cut;
  out.height = h;
  return out;
}

} // namespace

// The percentage is measured first and the preview gets the width that remains, so the two don't
// overlap. A model of another type paints nothing, because the preview parts come from
// SearchMatchModel itself.
void SearchMatchDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const {
  const auto *model = qobject_cast<const SearchMatchModel *>(index.model());
  if (!model)
    return;
  const ReaderThemeColors c = readerThemeColors(theme_);
  painter->save();
  // Keeps the foreground's RGB and sets its alpha to 0x14, which is 20 / 255 or about 8 %, so the
  // hover tint suits both dark and light themes.
  if (option.state & QStyle::State_MouseOver)
    painter->fillRect(option.rect, QColor::fromRgba((c.foreground & 0x00FFFFFF) | 0x14000000));
  const QFont percentFont = pixelFont(option.font, 11);
  const QString percent = index.data(SearchMatchModel::PercentRole).toString();
  const int percentWidth = QFontMetrics(percentFont).horizontalAdvance(percent);
  const QRect inner = option.rect.adjusted(kRowPadH, kRowPadV, -kRowPadH, -kRowPadV);
  // A row 360 wide with a percentage 24 wide leaves 360 - 32 - 24 - 12 = 292 for the preview.
  const qreal width = inner.width() - percentWidth - kPercentGap;

  const QFont font = pixelFont(option.font, 13);
  PreviewLayout p = layoutPreview(model->preview(index.row()), font, searchMatchBackground(theme_), width);
  painter->setPen(QColor::fromRgba(c.foreground));
  // Centres the lines by the height really used, so a one-line preview sits in the middle of a row
  // sized for two.
  const QPointF origin(inner.left(), inner.top() + (inner.height() - p.height) / 2.0);
  for (int i = 0; i < p.layout->lineCount(); ++i)
    p.layout->lineAt(i).draw(painter, origin);
  // The layout holds no ellipsis of its own, so it is drawn here right after the last line's text.
  // drawText takes a baseline position, hence the line's ascent on top of its y.
  if (p.cut && p.layout->lineCount() > 0) {
    const QTextLine last = p.layout->lineAt(p.layout->lineCount() - 1);
    painter->setFont(font);
    painter->drawText(QPointF(origin.x() + last.naturalTextWidth(), origin.y() + last.y() + last.ascent()),
                      QString(QChar(0x2026)));
  }
  painter->setFont(percentFont);
  painter->setPen(QColor::fromRgba(c.faded));
  painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter, percent);
  painter->restore();
}

// Depends on the font and not on the index, so rows come out equally high, as the list's uniform
// item sizes require. A line spacing of 17 gives 34 + 12 + 2 = 48.
QSize SearchMatchDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
  // Dense rows of two preview lines.
  const QFontMetrics fm(pixelFont(option.font, 13));
  return {option.rect.width(), 2 * fm.lineSpacing() + 2 * kRowPadV + 2};
}

// The returned lambda captures nothing, and the job takes over its own text and query, so a search
// under way doesn't depend on the panel that started it.
SearchPanel::Searcher SearchPanel::backgroundSearcher() {
  return [](QString text, QString query, bool caseSensitive) -> QCoro::Task<SearchResult> {
    QFuture<SearchResult> job =
        QtConcurrent::run([text = std::move(text), query = std::move(query), caseSensitive] {
          return searchText(text, query, caseSensitive);
        });
    SearchResult result = co_await job;
    co_return result;
  };
}

// A given last result refills the query and the case box and is listed at once; without one, the
// query field gets the focus at the first show. The settings watch comes after the widgets are
// built, because its callback uses them.
SearchPanel::SearchPanel(ProviderContainer &providers, QString text, std::optional<SearchResult> lastResult,
                         std::function<void(qint64)> onJump,
                         std::function<void(std::optional<SearchResult>)> onResult, Searcher searcher,
                         QWidget *parent)
    : QWidget(parent), text_(std::move(text)), onJump_(std::move(onJump)), onResult_(std::move(onResult)),
      searcher_(std::move(searcher)), focusQuery_(!lastResult) {
  setObjectName(QStringLiteral("searchPanel"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 16, 0, 8);
  column->setSpacing(4);

  auto *first = new QHBoxLayout;
  first->setContentsMargins(16, 0, 16, 0);
  first->setSpacing(8);
  query_ = new QLineEdit(this);
  query_->setObjectName(QStringLiteral("searchQuery"));
  query_->setPlaceholderText(parvel::tr(QStringLiteral("책 내 검색")));
  queryMark_ = query_->addAction(icon(Icon::search), QLineEdit::LeadingPosition);
  query_->setText(lastResult ? lastResult->query : QString());
  connect(query_, &QLineEdit::returnPressed, this, &SearchPanel::runSearch);
  first->addWidget(query_, 1);
  searchButton_ = new QPushButton(parvel::tr(QStringLiteral("검색")), this);
  searchButton_->setObjectName(QStringLiteral("searchButton"));
  connect(searchButton_, &QPushButton::clicked, this, &SearchPanel::runSearch);
  auto *buttonLayout = new QHBoxLayout(searchButton_);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  // The spinner is a child of the button, centred by a layout on the button itself, where setBusy
  // blanks the label.
  spinner_ = new Spinner(searchButton_, 16);
  spinner_->hide();
  buttonLayout->addWidget(spinner_, 0, Qt::AlignCenter);
  // Keeps its width while the spinner stands in for the label.
  searchButton_->setMinimumWidth(searchButton_->sizeHint().width());
  first->addWidget(searchButton_);
  column->addLayout(first);

  auto *second = new QHBoxLayout;
  second->setContentsMargins(12, 0, 16, 0);
  caseBox_ = new QCheckBox(parvel::tr(QStringLiteral("대소문자 구분")), this);
  caseBox_->setObjectName(QStringLiteral("searchCase"));
  caseBox_->setChecked(lastResult && lastResult->caseSensitive);
  second->addWidget(caseBox_);
  second->addStretch(1);
  clear_ = new QPushButton(parvel::tr(QStringLiteral("결과 지우기")), this);
  clear_->setObjectName(QStringLiteral("searchClear"));
  clear_->setFlat(true);
  connect(clear_, &QPushButton::clicked, this, &SearchPanel::clearResult);
  second->addWidget(clear_);
  column->addLayout(second);

  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("searchCount"));
  count_->setProperty("role", "readerFaded");
  count_->setFont(pixelFont(count_->font(), 12));
  count_->setContentsMargins(16, 0, 16, 0);
  column->addWidget(count_);

  // QString shares its data implicitly, so the model's copy doesn't duplicate the book's text.
  model_ = new SearchMatchModel(text_, this);
  delegate_ = new SearchMatchDelegate(this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("searchMatches"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) { jumpTo(index.row()); });
  column->addWidget(list_, 1);

  // A settings change that arrives after the panel is destroyed finds a null pointer and does
  // nothing.
  QPointer<SearchPanel> self(this);
  settings_ = providers.watch(readerSettingsProvider, [self](ReaderSettingsNotifier &n) {
    if (self)
      self->applyTheme(n.state().theme);
  });
  showResult(std::move(lastResult));
}

// The delegate paints with colours it looks up itself, not with the style sheet's, so it is told
// the theme separately and the visible rows are repainted at the end.
void SearchPanel::applyTheme(ReaderThemeKind kind) {
  const ReaderThemeColors c = readerThemeColors(kind);
  delegate_->setTheme(kind);
  setStyleSheet(QStringLiteral("QLineEdit#searchQuery { background: transparent; color: %1; "
                               "border: 1px solid %2; border-radius: 12px; padding: 8px 10px; }\n"
                               "QLineEdit#searchQuery:focus { border-color: %3; }\n"
                               "QCheckBox#searchCase { color: %1; }\n"
                               "QListView#searchMatches { background: transparent; }\n")
                    .arg(css(c.foreground), css(c.faded), css(c.accent)));
  QPalette p = query_->palette();
  p.setColor(QPalette::PlaceholderText, QColor::fromRgba(c.faded));
  query_->setPalette(p);
  queryMark_->setIcon(icon(Icon::search, QColor::fromRgba(c.faded)));
  list_->viewport()->update();
}

// Asks for the focus at most once, at the first show, so showing the panel again leaves the focus
// where it is.
void SearchPanel::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (focusQuery_) {
    focusQuery_ = false;
    // After the sheet has placed its own focus.
    QTimer::singleShot(0, query_, [q = query_] { q->setFocus(); });
  }
}

// isHidden reflects the spinner's own flag, so this holds even while the panel itself is not on
// screen; isVisible would then be false.
bool SearchPanel::spinnerShown() const {
  return !spinner_->isHidden();
}

// Disabling the button does not stop Enter in the query field, so runSearch also checks busy_.
void SearchPanel::setBusy(bool busy) {
  busy_ = busy;
  searchButton_->setEnabled(!busy);
  searchButton_->setText(busy ? QString() : parvel::tr(QStringLiteral("검색")));
  spinner_->setVisible(busy);
}

// An empty result hides the count and the clear button and empties the list. onResult_ is not
// called here, so the constructor can restore an earlier result without reporting it back.
void SearchPanel::showResult(std::optional<SearchResult> result) {
  shown_ = std::move(result);
  clear_->setVisible(shown_.has_value());
  count_->setVisible(shown_.has_value());
  count_->setText(shown_ ? searchCountLine(*shown_) : QString());
  model_->setMatches(shown_ ? shown_->matches : QList<SearchMatch>());
  list_->scrollToTop();
}

void SearchPanel::runSearch() {
  // Searched as typed: a query of spaces is a query.
  const QString query = query_->text();
  if (query.isEmpty() || busy_)
    return;
  setBusy(true);
  spawn(search(query, caseBox_->isChecked()));
}

// Exceptions end here as a snack bar message, and the previous result stays listed after a
// failure. onResult_ hears only of searches that succeed.
QCoro::Task<> SearchPanel::search(QString query, bool caseSensitive) {
  QPointer<SearchPanel> self(this);
  std::optional<SearchResult> found;
  QString failure;
  try {
    // Held here: the panel (and its copy) may be gone before the search ends.
    const Searcher searcher = searcher_;
    QCoro::Task<SearchResult> running = searcher(text_, std::move(query), caseSensitive);
    found = co_await std::move(running);
  } catch (const std::exception &e) {
    // Only kept for now: showing the message needs the panel, which is first checked below.
    failure = errorText(e);
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  // Closed meanwhile: the reader keeps what it had.
  if (!self)
    co_return;
  setBusy(false);
  if (!found) {
    showSnackBar(this, trf(QStringLiteral("검색 실패: {err}"), {{QStringLiteral("err"), failure}}));
    co_return;
  }
  showResult(found);
  // showResult took a copy, so the original can be moved to the reader now.
  if (onResult_)
    onResult_(std::move(found));
}

// Passing on an empty result tells the reader to drop the one it kept. The query text and the case
// box stay as they are.
void SearchPanel::clearResult() {
  showResult(std::nullopt);
  if (onResult_)
    onResult_(std::nullopt);
}

// Rows are checked against shown_, whose matches are the same list the model was given, so a model
// row is a valid index here. The jump is reported before the sheet closes.
void SearchPanel::jumpTo(int row) {
  if (!shown_ || row < 0 || row >= shown_->matches.size())
    return;
  const qint64 start = shown_->matches.at(row).start;
  if (onJump_)
    onJump_(start);
  closeSheet<bool>(this, true);
}

} // namespace parvel
