/*
 * Builds the small form that turns typed digits into a page of the open book. Input is filtered as
 * it is typed, and Enter and the button both lead to go(), which either shows a range error under
 * the field or closes the sheet and calls back with the page. The total given at construction
 * serves the placeholder, the check and the error text alike. Colours come from a watch on the
 * reader settings, whose callback restyles the whole panel.
 */
#include "presentation/reader/page_jump_panel.h"

#include "application/reader/search_jump.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "presentation/ui/bottom_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace parvel {

namespace {

// The alpha is written as a fraction with three decimals: 0x80 is 128, and 128 / 255 gives 0.502.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(qRed(c))
      .arg(qGreen(c))
      .arg(qBlue(c))
      .arg(QString::number(qAlpha(c) / 255.0, 'f', 3));
}

// Faded text gets only a dynamic property here, so its colour is left to whatever style sheet
// selects on that role.
QLabel *label(const QString &text, int pixels, QWidget *parent, bool faded) {
  auto *l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(pixels);
  l->setFont(f);
  if (faded)
    l->setProperty("role", "readerFaded");
  return l;
}

} // namespace

PageJumpPanel::PageJumpPanel(ProviderContainer &providers, qint64 current, qint64 total,
                             std::function<void(qint64)> onGo, QWidget *parent)
    : QWidget(parent), total_(total), onGo_(std::move(onGo)) {
  setObjectName(QStringLiteral("pageJumpPanel"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(4);

  auto *title = label(parvel::tr(QStringLiteral("쪽 이동")), 16, this, false);
  title->setObjectName(QStringLiteral("pageJumpTitle"));
  // Starts from the label's own font so that the pixel size set by label() survives and only the
  // weight changes.
  QFont tf = title->font();
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  column->addWidget(title);
  auto *where = label(trf(QStringLiteral("현재 {n} / 전체 {total}쪽"),
                          {{QStringLiteral("n"), current}, {QStringLiteral("total"), total}}),
                      12, this, true);
  where->setObjectName(QStringLiteral("pageJumpWhere"));
  column->addWidget(where);
  column->addSpacing(8);

  auto *row = new QHBoxLayout;
  row->setSpacing(12);
  auto *fieldColumn = new QVBoxLayout;
  fieldColumn->setSpacing(2);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("pageJumpField"));
  field_->setPlaceholderText(QStringLiteral("1 ~ ") + QString::number(total));
  // Only a hint to on-screen keyboards: a hardware keyboard or a paste can still bring in other
  // characters, hence the filter below.
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  // Whatever is typed or pasted keeps only its digits.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString &typed) {
    const QString digits = pageDigitsOnly(typed);
    if (digits == typed)
      return;
    // setText moves the cursor to the end, so its place is worked out first by counting the digits
    // left of it. With "1a2" and the cursor at 2, the left part "1a" keeps one digit, and the
    // cursor lands after the 1 in "12".
    const int cursor = field_->cursorPosition();
    const int dropped = int(pageDigitsOnly(typed.left(cursor)).size());
    // textEdited is not emitted for setText, so this does not run the filter again.
    field_->setText(digits);
    field_->setCursorPosition(dropped);
  });
  connect(field_, &QLineEdit::returnPressed, this, &PageJumpPanel::go);
  fieldColumn->addWidget(field_);
  error_ = label(QString(), 12, this, false);
  error_->setObjectName(QStringLiteral("pageJumpError"));
  error_->setWordWrap(true);
  error_->hide();
  fieldColumn->addWidget(error_);
  row->addLayout(fieldColumn, 1);
  go_ = new QPushButton(parvel::tr(QStringLiteral("이동")), this);
  go_->setObjectName(QStringLiteral("pageJumpGo"));
  connect(go_, &QPushButton::clicked, this, &PageJumpPanel::go);
  // Aligned to the top so the button stays level with the field when the error opens beneath it.
  row->addWidget(go_, 0, Qt::AlignTop);
  column->addLayout(row);
  column->addSpacing(8);

  auto *note = label(parvel::tr(QStringLiteral("쪽 수는 현재 글자 크기·줄 간격·창 크기 기준 추정치입니다")),
                     11, this, true);
  note->setObjectName(QStringLiteral("pageJumpNote"));
  note->setWordWrap(true);
  column->addWidget(note);

  // The callback tests a guarded pointer instead of using this, so a notification after the panel
  // is gone does nothing. The watch is made last because applyTheme() needs field_ to exist.
  QPointer<PageJumpPanel> self(this);
  settings_ = providers.watch(readerSettingsProvider, [self](ReaderSettingsNotifier &n) {
    if (self)
      self->applyTheme(n.state().theme);
  });
}

void PageJumpPanel::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // After the sheet has placed its own focus.
  QTimer::singleShot(0, field_, [f = field_] { f->setFocus(); });
}

void PageJumpPanel::applyTheme(ReaderThemeKind kind) {
  const ReaderThemeColors c = readerThemeColors(kind);
  // The accent, %3, colours both the focused underline and the button. The button's text is black
  // on a dark theme and white on any other.
  setStyleSheet(QStringLiteral("QLineEdit#pageJumpField { background: transparent; border: none; "
                               "border-bottom: 1px solid %1; color: %2; padding: 4px 0; }\n"
                               "QLineEdit#pageJumpField:focus { border-bottom: 2px solid %3; }\n"
                               "QLabel#pageJumpError { color: #D32F2F; }\n"
                               "QPushButton#pageJumpGo { background: %3; color: %4; border: none; "
                               "border-radius: 18px; padding: 8px 20px; }\n")
                    .arg(css(c.faded), css(c.foreground), css(c.accent),
                         css(c.brightness == Brightness::dark ? 0xFF000000 : 0xFFFFFFFF)));
  // The rules above name no placeholder colour, so it is set through the field's palette.
  QPalette p = field_->palette();
  p.setColor(QPalette::PlaceholderText, QColor::fromRgba(c.faded));
  p.setColor(QPalette::Text, QColor::fromRgba(c.foreground));
  field_->setPalette(p);
}

QString PageJumpPanel::errorText() const {
  // isHidden() reads the label's own flag, so an error still counts while the panel or its sheet
  // is not on screen.
  return error_->isHidden() ? QString() : error_->text();
}

// Reached from Enter, the button or a direct call. An empty or out-of-range field takes the error
// path, leaving the sheet open and the callback uncalled.
void PageJumpPanel::go() {
  const std::optional<qint64> page = parsePageNumber(field_->text(), total_);
  if (!page) {
    error_->setText(pageRangeError(total_));
    error_->show();
    return;
  }
  // The sheet closes before the reader moves.
  const std::function<void(qint64)> onGo = onGo_;
  // The callback was copied and the page is a local, so nothing below reads a member even if
  // closing the sheet destroys this panel.
  closeSheet<bool>(this, true);
  if (onGo)
    onGo(*page);
}

} // namespace parvel
