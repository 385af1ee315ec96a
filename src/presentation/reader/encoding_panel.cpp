/*
 * Lists text encodings, each with a preview of the book's first bytes decoded that way, and closes
 * the sheet with the id of the tapped row. The constructor shows a spinner and starts load(),
 * which awaits the bytes and passes them to showRows() to replace the spinner with one row per
 * choice. If the read fails, no rows appear. A row keeps its full preview and cuts it afresh to
 * two lines whenever it is resized.
 */
#include "presentation/reader/encoding_panel.h"

#include "application/async/spawn.h"
#include "application/reader/reader_file.h"
#include "core/encoding/text_codecs.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTextLayout>

namespace parvel {

namespace {

const QStringList &fixedChoices() {
  static const QStringList ids = {"utf-8", "cp949", "gbk", "big5", "utf-16le", "utf-16be", "latin1"};
  return ids;
}

QString previewOf(const QByteArray &head, const QString &id) {
  QString text;
  try {
    text = TextCodecs::preview(head, id);
  } catch (const std::exception &) {
    // An id the codecs do not know previews as nothing.
  }
  // Joins the lines so that the preview is running text and short lines at the start of a book do
  // not use up its two lines.
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text.isEmpty() ? tr(QStringLiteral("(미리보기 없음)")) : text;
}

// The text cut to at most `lines` lines of `width`, the last one ending in an ellipsis when cut.
QString elideLines(const QString &text, const QFont &font, int width, int lines) {
  // Without a width nothing can be measured, so the text comes back whole; the next resize cuts
  // it.
  if (width <= 0)
    return text;
  QTextLayout layout(text, font);
  layout.beginLayout();
  QString out;
  int consumed = 0;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    const int start = line.textStart();
    const int length = line.textLength();
    // Text is left over on the last permitted line, so everything from this line's start goes to
    // elidedText(), which keeps what fits and adds the ellipsis. Marking the whole text as
    // consumed keeps the check after the loop from adding a second one.
    if (i == lines - 1 && start + length < text.size()) {
      out += QFontMetrics(font).elidedText(text.mid(start), Qt::ElideRight, width);
      consumed = int(text.size());
      break;
    }
    out += text.mid(start, length);
    consumed = start + length;
  }
  layout.endLayout();
  // Catches text the loop did not reach. With `lines` at 0, for example, any non-empty text
  // becomes a lone ellipsis.
  if (consumed < text.size() && !out.endsWith(QChar(0x2026)))
    out += QChar(0x2026);
  return out;
}

} // namespace

QStringList encodingChoices(const EncodingDetection &detection) {
  QStringList out;
  // An encoding listed twice keeps its first place. Candidates gbk, big5, gbk give gbk, big5,
  // utf-8, cp949, utf-16le, utf-16be, latin1.
  for (const EncodingCandidate &c : detection.candidates)
    if (!out.contains(c.encoding))
      out << c.encoding;
  for (const QString &id : fixedChoices())
    if (!out.contains(id))
      out << id;
  return out;
}

EncodingRow::EncodingRow(const QString &id, const QString &preview, bool current, QWidget *parent)
    : QWidget(parent), id_(id), preview_(preview), current_(current) {
  setObjectName(QStringLiteral("encodingRow"));
  setCursor(Qt::PointingHandCursor);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 8, 16, 8);
  layout->setSpacing(2);
  auto *top = new QHBoxLayout;
  top->setSpacing(6);
  title_ = new QLabel(TextCodecs::displayName(id), this);
  QFont tf = title_->font();
  tf.setWeight(current ? QFont::Bold : QFont::Normal);
  title_->setFont(tf);
  top->addWidget(title_);
  if (current) {
    auto *check = new IconLabel(Icon::check, 18, this);
    check->setObjectName(QStringLiteral("encodingCheck"));
    check->setProperty("role", "readerAccent");
    top->addWidget(check);
  }
  top->addStretch(1);
  layout->addLayout(top);
  previewLabel_ = new QLabel(this);
  previewLabel_->setProperty("role", "readerFaded");
  QFont pf = previewLabel_->font();
  pf.setPixelSize(12);
  previewLabel_->setFont(pf);
  previewLabel_->setWordWrap(true);
  // Starts with the whole preview; resizeEvent() cuts it once the row has a width.
  previewLabel_->setText(preview_);
  layout->addWidget(previewLabel_);
}

QString EncodingRow::title() const {
  return title_->text();
}
QString EncodingRow::shownPreview() const {
  return previewLabel_->text();
}

// Works from preview_ and not from the label's text, so a row that grows wider gets back the words
// a narrower one lost.
void EncodingRow::elidePreview() {
  previewLabel_->setText(
      elideLines(preview_, previewLabel_->font(), previewLabel_->contentsRect().width(), 2));
}

void EncodingRow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  elidePreview();
}

void EncodingRow::mouseReleaseEvent(QMouseEvent *event) {
  // Sliding off the row before letting go cancels the tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit tapped(id_);
}

// `opened` is used for its detection alone, and only while choices_ is built; the panel keeps no
// reference to it.
EncodingPanel::EncodingPanel(ProviderContainer &providers, Book book, const OpenedText &opened,
                             HeadReader readHead, QWidget *parent)
    : QWidget(parent), book_(std::move(book)), choices_(encodingChoices(opened.detection)) {
  setObjectName(QStringLiteral("encodingPanel"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->setSpacing(0);
  auto *title = new QLabel(parvel::tr(QStringLiteral("인코딩 선택")), this);
  title->setObjectName(QStringLiteral("encodingTitle"));
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  title->setContentsMargins(16, 0, 16, 0);
  layout->addWidget(title);
  auto *hint = new QLabel(parvel::tr(QStringLiteral("미리보기가 올바르게 읽히는 인코딩을 선택하세요")), this);
  hint->setObjectName(QStringLiteral("encodingHint"));
  hint->setProperty("role", "readerFaded");
  QFont hf = hint->font();
  hf.setPixelSize(12);
  hint->setFont(hf);
  hint->setContentsMargins(16, 0, 16, 0);
  layout->addWidget(hint);
  layout->addSpacing(8);

  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *content = new QWidget(scroll);
  body_ = new QVBoxLayout(content);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  spinner_ = new Spinner(content);
  // The two stretches centre the spinner vertically; showRows() removes them.
  body_->addStretch(1);
  body_->addWidget(spinner_, 0, Qt::AlignCenter);
  body_->addStretch(1);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);

  if (!readHead)
    readHead = textHeadReader(providers);
  // Started last, because a reader that answers at once can lead to showRows() before the
  // constructor returns, and that needs body_ and spinner_.
  spawn(load(std::move(readHead)));
}

QSize EncodingPanel::sizeHint() const {
  // 0.7 of the window height; the sheet cuts it to its own limit.
  const QWidget *w = window();
  // window() returns the panel itself while it is in no other window, and its own height would say
  // nothing, so 480 stands in. In a window 1000 pixels high the hint is 700.
  const int height = w && w != this ? int(w->height() * 0.7) : 480;
  return {QWidget::sizeHint().width(), height};
}

// readHead is taken by value so that the callable lives in the coroutine's frame across the await;
// a reference to the constructor's argument would dangle.
QCoro::Task<> EncodingPanel::load(HeadReader readHead) {
  // The panel can be deleted while the bytes are being read. self is null then, so no member may
  // be touched after the await until it has been checked.
  QPointer<EncodingPanel> self(this);
  const QString path = book_.localPath;
  QByteArray head;
  try {
    head = co_await readHead(path);
  } catch (const std::exception &e) {
    // The spinner stays; the sheet can only be dismissed.
    appLogf(QStringLiteral("encoding preview: head not read: %1"), errorText(e));
    co_return;
  }
  if (!self)
    co_return;
  showRows(head);
}

void EncodingPanel::showRows(const QByteArray &head) {
  loaded_ = true;
  spinner_->hide();
  // Deletes layout items, not widgets. The old stretches would otherwise stay above the rows and
  // push them down.
  while (QLayoutItem *item = body_->takeAt(0))
    delete item; // the spinner stays, hidden

  for (const QString &id : choices_) {
    // When the book's encoding is not among the choices, no row is marked as current.
    auto *row = new EncodingRow(id, previewOf(head, id), id == book_.encoding, body_->parentWidget());
    connect(row, &EncodingRow::tapped, this,
            [this](const QString &chosen) { closeSheet<QString>(this, chosen); });
    body_->addWidget(row);
  }
  // Keeps the rows at the top when they do not fill the panel.
  body_->addStretch(1);
}

QList<EncodingRow *> EncodingPanel::rows() const {
  // Empty until showRows() has run. The name must match the one EncodingRow gives itself.
  return findChildren<EncodingRow *>(QStringLiteral("encodingRow"));
}

} // namespace parvel
