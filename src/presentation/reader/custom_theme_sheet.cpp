/*
 * Builds the sheet for choosing a custom background and text colour and keeps its controls in step
 * with the two values in bg_ and fg_. A swatch click or an accepted hex entry ends in pick(),
 * which stores the colour, has refresh() redraw the preview, warning, swatch borders and hex
 * fields, and then hands both colours to the owner's callback. The constructor builds both
 * sections before it calls refresh(), because refresh() walks the swatches and hex fields that
 * buildSection() records.
 */
#include "presentation/reader/custom_theme_sheet.h"

#include "application/reader/settings_controls.h"
#include "core/i18n/tr.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

constexpr int kSwatchColumns = 7;
constexpr int kSwatchSize = 32;
constexpr int kSwatchGap = 8;
constexpr int kHexSpan = 3;

// The alpha is written as 0 to 255, which Qt style sheets accept, where web CSS runs from 0 to 1.
// 0xFFF4ECD8 becomes rgba(244,236,216,255).
QString cssColor(QRgb argb) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

ColorHexField::ColorHexField(QRgb value, std::function<void(QRgb)> onChanged, QWidget *parent)
    : QLineEdit(parent), value_(value), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("colorHexField"));
  setPlaceholderText(parvel::tr(QStringLiteral("#RRGGBB")));
  setMaxLength(7);
  // This filters characters and does not check that the entry is a colour. Empty and half-typed
  // text must pass, because QLineEdit emits editingFinished only for acceptable input; otherwise
  // submit() would not run and could not put the old colour back.
  setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9a-fA-F#]{0,7}")), this));
  setFixedWidth(96);
  setText(colorHex(value));
  // Enter and the focus leaving both end an entry.
  connect(this, &QLineEdit::editingFinished, this, &ColorHexField::submit);
}

// value_ is taken even while the user is typing, so an entry that fails later falls back to the
// newest colour.
void ColorHexField::setValue(QRgb value) {
  value_ = value;
  if (!hasFocus())
    setText(colorHex(value));
}

// value_ is not changed here on success. The new colour comes back through setValue(), in this
// sheet by way of pick() and refresh(). An entry that does not parse is overwritten with the text
// of value_ and reports nothing.
void ColorHexField::submit() {
  const std::optional<QRgb> parsed = parseColorHex(text());
  if (!parsed) {
    setText(colorHex(value_));
    return;
  }
  onChanged_(*parsed);
}

// The presets carry full alpha, which matters because refresh() marks a swatch only when all four
// bytes equal the current colour.
const QList<QRgb> &CustomThemeSheet::backgroundPresets() {
  static const QList<QRgb> presets = {0xFFFFFFFF, 0xFFFFFDF5, 0xFFF4ECD8, 0xFFEFEAE2, 0xFFE8F0E8, 0xFFE6ECF2,
                                      0xFFF6E9E9, 0xFFDCDCDC, 0xFF3A3A3A, 0xFF2B2B2B, 0xFF17191C, 0xFF000000};
  return presets;
}

const QList<QRgb> &CustomThemeSheet::textPresets() {
  static const QList<QRgb> presets = {0xFF000000, 0xFF1F1F1F, 0xFF2B2B2B, 0xFF5B4636, 0xFF3C4A5A,
                                      0xFF8A8A8A, 0xFFB8B8B8, 0xFFD4D6D9, 0xFFEDEDED, 0xFFFFFFFF};
  return presets;
}

CustomThemeSheet::CustomThemeSheet(const ReaderSettings &settings, std::function<void(QRgb, QRgb)> onChanged,
                                   QWidget *parent)
    : QWidget(parent), bg_(QRgb(settings.customBg)), fg_(QRgb(settings.customFg)),
      onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("customThemeSheet"));
  // A tap on the sheet's background takes the focus from the hex fields,
  // which ends their entry.
  setFocusPolicy(Qt::ClickFocus);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 8, 0, 8);

  // The sheet that holds this draws the drag handle.
  auto *titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(16, 4, 8, 0);
  auto *title = new QLabel(parvel::tr(QStringLiteral("테마 직접 지정")), this);
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  titleRow->addWidget(title, 1);
  auto *close = new QToolButton(this);
  close->setObjectName(QStringLiteral("closeButton"));
  bindIcon(close, Icon::close);
  close->setIconSize(QSize(22, 22));
  close->setToolTip(parvel::tr(QStringLiteral("닫기")));
  close->setAutoRaise(true);
  // Colours picked so far were already reported by pick(), so closing has nothing left to hand
  // over.
  connect(close, &QToolButton::clicked, this, [this] { dismissSheet(this); });
  titleRow->addWidget(close);
  outer->addLayout(titleRow);

  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, so long labels wrap instead of running past an edge
  // that cannot be scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *content = new QWidget(scroll);
  // A tap between the sections lands on this widget and not on the sheet itself, so it takes the
  // focus in the same way.
  content->setFocusPolicy(Qt::ClickFocus);
  auto *body = new QVBoxLayout(content);
  body->setContentsMargins(16, 8, 16, 8);
  body->setSpacing(12);

  preview_ = new QLabel(content);
  preview_->setObjectName(QStringLiteral("themePreview"));
  preview_->setWordWrap(true);
  preview_->setTextFormat(Qt::RichText);
  preview_->setContentsMargins(16, 16, 16, 16);
  preview_->setAutoFillBackground(true);
  body->addWidget(preview_);

  warning_ = new QWidget(content);
  warning_->setObjectName(QStringLiteral("contrastWarning"));
  auto *warnRow = new QHBoxLayout(warning_);
  warnRow->setContentsMargins(0, 0, 0, 0);
  auto *mark = new IconLabel(Icon::warning, 18, warning_);
  mark->setColor(QColor(0xFF, 0x98, 0x00));
  warnRow->addWidget(mark);
  auto *warnText =
      new QLabel(parvel::tr(QStringLiteral("대비가 낮아 글자가 잘 안 보일 수 있습니다")), warning_);
  QFont wf = warnText->font();
  wf.setPixelSize(12);
  warnText->setFont(wf);
  warnText->setWordWrap(true);
  warnRow->addWidget(warnText, 1);
  // Its room is kept while it is hidden: the swatches below never move under
  // the pointer as the warning comes and goes.
  QSizePolicy keep = warning_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  warning_->setSizePolicy(keep);
  body->addWidget(warning_);

  body->addWidget(buildSection(parvel::tr(QStringLiteral("배경색")), backgroundPresets(), bg_, true));
  body->addWidget(buildSection(parvel::tr(QStringLiteral("글자색")), textPresets(), fg_, false));
  body->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  // Comes last because it writes to the preview, the warning and both sections. It does not call
  // onChanged_, so opening the sheet reports no colour.
  refresh();
}

// Builds one section and records its widgets in bgSection_ or fgSection_. The `background` flag is
// captured by the swatch and hex callbacks, which is how pick() knows which colour to set. Call it
// once per section: swatches are appended to the list, never cleared.
QWidget *CustomThemeSheet::buildSection(const QString &title, const QList<QRgb> &presets, QRgb current,
                                        bool background) {
  auto *box = new QWidget(this);
  box->setObjectName(background ? QStringLiteral("backgroundSection") : QStringLiteral("textSection"));
  auto *column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto *label = new QLabel(title, box);
  QFont lf = label->font();
  lf.setWeight(QFont::DemiBold);
  label->setFont(lf);
  column->addWidget(label);
  auto *grid = new QGridLayout;
  grid->setSpacing(kSwatchGap);
  Section &section = background ? bgSection_ : fgSection_;
  section.presets = presets;
  int i = 0;
  for (QRgb color : presets) {
    auto *swatch = new QToolButton(box);
    swatch->setObjectName(QStringLiteral("swatch"));
    swatch->setFixedSize(kSwatchSize, kSwatchSize);
    swatch->setCursor(Qt::PointingHandCursor);
    // Taking the focus on a press ends an entry in the hex field first.
    swatch->setFocusPolicy(Qt::ClickFocus);
    // refresh() reads this back to compare the swatch with the current colour, so it has to be set
    // before the first refresh.
    swatch->setProperty("color", quint32(color));
    connect(swatch, &QToolButton::clicked, this, [this, background, color] { pick(background, color); });
    // Fills row by row: the eighth swatch has i = 7 and goes to row 1, column 0.
    grid->addWidget(swatch, i / kSwatchColumns, i % kSwatchColumns);
    section.swatches.append(swatch);
    ++i;
  }
  auto *hex = new ColorHexField(
      current, [this, background](QRgb v) { pick(background, v); }, box);
  // The field spans whole swatch columns at their own width, so it never
  // widens a column and the gaps between swatches stay even.
  hex->setFixedWidth(kHexSpan * kSwatchSize + (kHexSpan - 1) * kSwatchGap);
  // Starts a new row when fewer than three columns are left. Twelve backgrounds give column 5, and
  // 5 + 3 > 7, so i goes from 12 to 14: row 2, column 0. Ten text colours give column 3, where the
  // field fits, so it stays in row 1.
  if (i % kSwatchColumns + kHexSpan > kSwatchColumns)
    i += kSwatchColumns - i % kSwatchColumns;
  grid->addWidget(hex, i / kSwatchColumns, i % kSwatchColumns, 1, kHexSpan);
  for (int c = 0; c < kSwatchColumns; ++c)
    grid->setColumnMinimumWidth(c, kSwatchSize);
  section.hex = hex;
  (background ? bgHex_ : fgHex_) = hex;
  // The column after the last swatch takes the spare width, which keeps the swatches packed to the
  // left.
  grid->setColumnStretch(kSwatchColumns, 1);
  column->addLayout(grid);
  return box;
}

// When a swatch is tapped during a hex entry, the press moves the focus and a valid entry arrives
// here first; the click follows on release. The owner then gets two reports, and the swatch's
// colour is the one that stays.
void CustomThemeSheet::pick(bool background, QRgb value) {
  (background ? bg_ : fg_) = value;
  refresh();
  // Both colours, every time, even when nothing changed.
  onChanged_(bg_, fg_);
}

void CustomThemeSheet::refresh() {
  // name() gives #RRGGBB without alpha. Both values go into one arg() call, so a percent sign in
  // the translated text is not taken for a placeholder.
  preview_->setText(
      QStringLiteral("<div style=\"font-size:16px; line-height:170%; color:%1;\">%2</div>")
          .arg(QColor::fromRgba(fg_).name(),
               parvel::tr(QStringLiteral("이 색으로 본문이 보입니다. 밤에도 눈이 편한지 확인해 보세요."))
                   .toHtmlEscaped()));
  // The selector depends on the object name set in the constructor; change both together.
  preview_->setStyleSheet(QStringLiteral("QLabel#themePreview { background: %1; color: %2;"
                                         " border: 1px solid rgba(128,128,128,0.4); border-radius: 8px; }")
                              .arg(cssColor(bg_), cssColor(fg_)));
  // A pair at exactly 3.0 shows no warning. The warning blocks nothing: pick() reports
  // low-contrast pairs as well.
  warning_->setVisible(contrastRatio(bg_, fg_) < 3.0);
  const QString primary = cssColor(palette().color(QPalette::Highlight).rgba());
  for (Section *section : {&bgSection_, &fgSection_}) {
    const QRgb current = section == &bgSection_ ? bg_ : fg_;
    for (QToolButton *swatch : section->swatches) {
      const QRgb color = QRgb(swatch->property("color").toUInt());
      // A typed colour that equals a preset marks its swatch too. One that equals none leaves the
      // section unmarked, and selectedSwatch() returns null.
      const bool selected = color == current;
      swatch->setProperty("selected", selected);
      swatch->setStyleSheet(
          selected
              ? QStringLiteral("QToolButton { background: %1; border: 3px solid %2; border-radius: 4px; }")
                    .arg(cssColor(color), primary)
              : QStringLiteral("QToolButton { background: %1; border: 1px solid rgba(128,128,128,0.5);"
                               " border-radius: 4px; }")
                    .arg(cssColor(color)));
    }
    if (section->hex)
      section->hex->setValue(current);
  }
}

bool CustomThemeSheet::warningShown() const {
  // isHidden() reads the warning's own flag; isVisible() would also be false while the sheet
  // around it is not on screen.
  return !warning_->isHidden();
}

QList<QToolButton *> CustomThemeSheet::swatches(bool background) const {
  return background ? bgSection_.swatches : fgSection_.swatches;
}

QToolButton *CustomThemeSheet::selectedSwatch(bool background) const {
  for (QToolButton *s : swatches(background))
    if (s->property("selected").toBool())
      return s;
  return nullptr;
}

} // namespace parvel
