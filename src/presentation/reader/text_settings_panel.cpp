/*
 * Shows the reader's theme chips, text sliders and justify switch, and writes each choice to the
 * reader settings. Data runs in a circle: a control calls change, which updates the settings
 * through the provider, and the watch made in the constructor calls refresh, which sets the
 * controls from the new state. The panel keeps no settings of its own, and refresh sets values
 * with signals blocked so that the circle ends there. Chips report taps and arrow steps as
 * signals, and the panel turns both into a theme choice; of the two, only a tap can open the
 * colour sheet.
 */
#include "presentation/reader/text_settings_panel.h"

#include "application/async/spawn.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "presentation/reader/custom_theme_sheet.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/reader/settings_rows.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

namespace {

constexpr int kCheckGap = 4;
// Room around a chip's box for its focus ring, kept clear when unfocused.
constexpr int kRingRoom = 3;
// One less than kRingRoom, which leaves 1px clear between the ring and the chip's box.
constexpr int kRingWidth = 2;

// custom leaves the switch and takes the final return, as does a value outside the enum.
QString themeLabel(ReaderThemeKind kind) {
  switch (kind) {
  case ReaderThemeKind::light:
    return QStringLiteral("라이트");
  case ReaderThemeKind::dark:
    return QStringLiteral("다크");
  case ReaderThemeKind::sepia:
    return QStringLiteral("세피아");
  case ReaderThemeKind::amoledBlack:
    return QStringLiteral("블랙");
  case ReaderThemeKind::custom:
    break;
  }
  return QStringLiteral("직접 지정");
}

QString fixed(double v, int decimals) {
  return QString::number(v, 'f', decimals);
}

} // namespace

ThemeChip::ThemeChip(ReaderThemeKind kind, const QString &label, QWidget *parent)
    : QWidget(parent), kind_(kind), label_(label) {
  setObjectName(QStringLiteral("themeChip"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The label is painted by hand and not held in a child widget, so assistive technology gets it
  // from here.
  setAccessibleName(label);
}

// Takes the border and ring colours from the current theme; the chip's fill and text colours come
// from its own theme in paintEvent.
void ThemeChip::display(bool selected, const ReaderThemeColors &current) {
  selected_ = selected;
  border_ = selected ? current.accent : current.faded;
  // The text's colour stands off the sheet in every theme, as the other
  // controls' rings do.
  ring_ = current.foreground;
  QFont f = font();
  f.setWeight(selected ? QFont::Bold : QFont::Normal);
  setFont(f);
  // Bold text has a different width, so the layout has to ask for sizeHint again.
  updateGeometry();
  update();
}

// Counts in the check mark even when unselected, so selection changes the width only through the
// font's weight. A label 40 wide in a font 16 high gives 40 + 4 + 16 + 24 + 6 = 90 by 16 + 16 + 6
// = 38.
QSize ThemeChip::sizeHint() const {
  const QFontMetrics fm(font());
  return {fm.horizontalAdvance(label_) + kCheckGap + fm.height() + 24 + 2 * kRingRoom,
          fm.height() + 16 + 2 * kRingRoom};
}

void ThemeChip::paintEvent(QPaintEvent *) {
  // Each chip previews its own theme, whatever theme is current.
  const ReaderThemeColors own = readerThemeColors(kind_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hasFocus()) {
    // A pen is centred on its path, so an inset of half its width keeps the whole ring inside the
    // widget instead of clipping its outer half.
    const double half = kRingWidth / 2.0;
    p.setPen(QPen(QColor::fromRgba(ring_), kRingWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 8 + kRingRoom, 8 + kRingRoom);
  }
  const QRect inner = rect().adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
  const int width = selected_ ? 2 : 1;
  const QRectF box = QRectF(inner).adjusted(width / 2.0, width / 2.0, -width / 2.0, -width / 2.0);
  p.setPen(QPen(QColor::fromRgba(border_), width));
  p.setBrush(QColor::fromRgba(own.background));
  p.drawRoundedRect(box, 8, 8);
  const QColor fg = QColor::fromRgba(own.foreground);
  p.setPen(fg);
  p.setFont(font());
  if (!selected_) {
    p.drawText(inner, Qt::AlignCenter, label_);
    return;
  }
  const QFontMetrics fm(font());
  const int textWidth = fm.horizontalAdvance(label_);
  const int mark = fm.height();
  // Centres label, gap and mark as one group: an inner width of 84 with 40 + 4 + 16 in use leaves
  // 24, so the text starts 12 from the left.
  const int left = inner.left() + (inner.width() - textWidth - kCheckGap - mark) / 2;
  p.drawText(QRect(left, inner.top(), textWidth, inner.height()), Qt::AlignVCenter | Qt::AlignLeft, label_);
  paintIcon(p, QRectF(left + textWidth + kCheckGap, inner.top() + (inner.height() - mark) / 2.0, mark, mark),
            Icon::check, fg);
}

// Only a release inside the chip counts, so a press can be called off by dragging away.
void ThemeChip::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit tapped(kind_);
}

// Chips report arrows as a direction because they don't know their neighbours. Other keys go to
// the base class, which passes them on to the parent.
void ThemeChip::keyPressEvent(QKeyEvent *event) {
  switch (event->key()) {
  case Qt::Key_Space:
  case Qt::Key_Return:
  case Qt::Key_Enter:
    emit tapped(kind_);
    return;
  case Qt::Key_Left:
  case Qt::Key_Up:
    emit stepped(-1);
    return;
  case Qt::Key_Right:
  case Qt::Key_Down:
    emit stepped(1);
    return;
  default:
    QWidget::keyPressEvent(event);
  }
}

// openSheet_ starts out as openCustomThemeSheet, and both the colour button and chooseTheme go
// through it. The settings watch is set up last, since refresh touches all the controls built
// before it.
ReaderSettingsPanel::ReaderSettingsPanel(ProviderContainer &providers, QWidget *parent)
    : QWidget(parent), providers_(providers), openSheet_(openCustomThemeSheet) {
  setObjectName(QStringLiteral("readerSettingsPanel"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(6);

  column->addWidget(panelTitleLabel(parvel::tr(QStringLiteral("글자 설정")), this));

  auto *chipRow = new QHBoxLayout;
  chipRow->setContentsMargins(16, 4, 16, 4);
  chipRow->setSpacing(8);
  // Relies on the theme kinds being numbered from 0 without gaps. chips_ keeps this order, which
  // is the one stepTheme walks.
  for (int i = 0; i < kReaderThemeCount; ++i) {
    const auto kind = ReaderThemeKind(i);
    auto *chip = new ThemeChip(kind, parvel::tr(themeLabel(kind)), this);
    connect(chip, &ThemeChip::tapped, this, &ReaderSettingsPanel::chooseTheme);
    connect(chip, &ThemeChip::stepped, this, [this, chip](int direction) { stepTheme(chip, direction); });
    chipRow->addWidget(chip);
    chips_.append(chip);
  }
  chipRow->addStretch(1);
  column->addLayout(chipRow);

  changeColors_ = new QPushButton(parvel::tr(QStringLiteral("색 바꾸기")), this);
  changeColors_->setIcon(icon(Icon::palette, QColor(0x5C, 0x6B, 0xC0)));
  changeColors_->setObjectName(QStringLiteral("changeColorsButton"));
  changeColors_->setFlat(true);
  changeColors_->setCursor(Qt::PointingHandCursor);
  connect(changeColors_, &QPushButton::clicked, this, [this] { spawn(openSheet_(this)); });
  column->addWidget(changeColors_, 0, Qt::AlignLeft);

  struct Row {
    const char16_t *label;
    SliderSpec spec;
    SettingsSliderRow::Formatter format;
    std::function<ReaderSettings(const ReaderSettings &, double)> store;
  };
  // The order must match values in refresh, which pairs stored values with sliders by index. The
  // weight row shows its index as a font weight: 1 reads 400 and 4 reads 700.
  const Row rows[] = {
      {u"글자 크기",
       {12, 32, 20},
       nullptr,
       [](const ReaderSettings &s, double v) { return s.copyWith({.fontSize = v}); }},
      {u"줄 간격",
       {1.2, 2.4, 24},
       [](double v) { return fixed(v, 2); },
       [](const ReaderSettings &s, double v) { return s.copyWith({.lineHeight = v}); }},
      {u"문단 간격",
       {0, 24, 24},
       nullptr,
       [](const ReaderSettings &s, double v) { return s.copyWith({.paragraphSpacing = v}); }},
      {u"좌우 여백",
       {8, 48, 20},
       nullptr,
       [](const ReaderSettings &s, double v) { return s.copyWith({.horizontalMargin = v}); }},
      {u"굵기",
       {0, 4, 4},
       [](double v) { return fixed(v * 100 + 300, 0); },
       [](const ReaderSettings &s, double v) {
         // Rounds because a step converted to double may land just below a whole number; a plain
         // cast would turn 2.9999 into 2.
         return s.copyWith({.fontWeightIndex = qint64(std::lround(v))});
       }},
  };
  // store is copied into the slider's callback because rows ends with the constructor. The inner
  // lambda refers to store and v on the stack, so change has to run it before returning.
  for (const Row &row : rows) {
    auto *slider = new SettingsSliderRow(
        parvel::tr(QString::fromUtf16(row.label)), row.spec, row.format,
        [this, store = row.store](double v) { change([&](const ReaderSettings &s) { return store(s, v); }); },
        this);
    column->addWidget(slider);
    sliders_.append(slider);
  }

  auto *justifyRow = new QHBoxLayout;
  justifyRow->setContentsMargins(16, 4, 16, 4);
  auto *justifyLabel = new QLabel(parvel::tr(QStringLiteral("양쪽 정렬")), this);
  justifyRow->addWidget(justifyLabel, 1);
  justify_ = new QCheckBox(this);
  justify_->setObjectName(QStringLiteral("justifySwitch"));
  connect(justify_, &QCheckBox::toggled, this,
          [this](bool on) { change([on](const ReaderSettings &s) { return s.copyWith({.justify = on}); }); });
  justifyRow->addWidget(justify_);
  column->addLayout(justifyRow);

  // Guards against a settings change that arrives after the panel is destroyed.
  QPointer<ReaderSettingsPanel> self(this);
  settings_ = providers.watch(readerSettingsProvider, [self](ReaderSettingsNotifier &n) {
    if (self)
      self->refresh(n.state());
  });
}

// Takes a transform and not finished settings, so a control changes its one field and carries the
// others over from the settings passed in.
void ReaderSettingsPanel::change(const std::function<ReaderSettings(const ReaderSettings &)> &transform) {
  providers_.read(readerSettingsProvider).update(transform);
}

void ReaderSettingsPanel::chooseTheme(ReaderThemeKind kind) {
  change([kind](const ReaderSettings &s) { return s.copyWith({.theme = kind}); });
  // The theme is stored first; the sheet then opens only if the panel is on screen. Tapping the
  // custom chip when it is already selected opens it again.
  if (kind == ReaderThemeKind::custom && isVisible())
    spawn(openSheet_(this));
}

// Stops at both ends instead of wrapping: -1 from the first chip gives index -1 and leaves focus
// and theme alone.
void ReaderSettingsPanel::stepTheme(ThemeChip *from, int direction) {
  const int at = int(chips_.indexOf(from)) + direction;
  if (at < 0 || at >= chips_.size())
    return;
  ThemeChip *to = chips_[at];
  to->setFocus(Qt::OtherFocusReason);
  // Arrows move the choice as in a group of options; the colour sheet opens
  // only when the custom chip is tapped (or Space or Enter on it).
  change([kind = to->kind()](const ReaderSettings &s) { return s.copyWith({.theme = kind}); });
}

// Sets every control from s, and runs for the panel's own changes as well as for those made
// elsewhere.
void ReaderSettingsPanel::refresh(const ReaderSettings &s) {
  const ReaderThemeColors colors = s.colors();
  for (ThemeChip *chip : chips_)
    chip->display(chip->kind() == s.theme, colors);
  changeColors_->setVisible(s.theme == ReaderThemeKind::custom);
  // The transparent border holds the focus ring's place, so focusing the button doesn't move its
  // text.
  changeColors_->setStyleSheet(QStringLiteral("QPushButton { color: #5C6BC0; border: 2px solid transparent;"
                                              " border-radius: 8px; padding: 2px 14px; }"
                                              "QPushButton:focus { border-color: %1; }")
                                   .arg(QColor::fromRgba(colors.foreground).name()));
  // Same order as rows in the constructor, with one entry for each slider; a new slider needs its
  // value here too, or the loop below reads past the end.
  const double values[] = {s.fontSize, s.lineHeight, s.paragraphSpacing, s.horizontalMargin,
                           double(s.fontWeightIndex)};
  for (int i = 0; i < sliders_.size(); ++i)
    sliders_[i]->display(values[i], colors);
  {
    // Otherwise setChecked could emit toggled and write the settings again in the middle of a
    // refresh.
    const QSignalBlocker block(justify_);
    justify_->setChecked(s.justify);
  }
  justify_->setStyleSheet(settingsControlStyle(colors));
}

QCoro::Task<> ReaderSettingsPanel::openColorSheet() {
  QPointer<ReaderSettingsPanel> self(this);
  // The colour callback captures this reference and not the panel, so picked colours are still
  // stored if the panel goes away while the sheet is open. The provider container has to outlive
  // the sheet.
  ProviderContainer &providers = providers_;
  const ReaderSettings now = providers.read(readerSettingsProvider).state();
  auto *sheet = new CustomThemeSheet(now, [&providers](QRgb bg, QRgb fg) {
    providers.read(readerSettingsProvider).update([bg, fg](const ReaderSettings &s) {
      // QRgb is unsigned, so the widened value stays positive: 0xFF000000 is stored as 4278190080.
      return s.copyWith({.customBg = qint64(bg), .customFg = qint64(fg)});
    });
  });
  // The application's own sheet, not a reader sheet: its labels and fields
  // stay readable whatever colours are being picked (the preview shows them).
  std::optional<bool> closed = co_await showSheet<bool>(this, sheet, SheetOptions{.fitContent = true});
  Q_UNUSED(closed);
  Q_UNUSED(self);
}

// A free function, so it can be openSheet_'s starting value; the panel must be alive when it is
// called.
QCoro::Task<> openCustomThemeSheet(ReaderSettingsPanel *panel) {
  co_await panel->openColorSheet();
}

} // namespace parvel
