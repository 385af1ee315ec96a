/*
 * Builds the slider row, the switch row and the heading used by settings panels, together with the
 * style sheet their controls share. A user's move leaves a row through the onChanged callback
 * given to its constructor, and a stored value comes in through display. display blocks the
 * control's signals while it sets the value, so showing a value is not reported as a move. It also
 * rebuilds the style from the colours it is given, so a theme change takes effect with the next
 * display.
 */
#include "presentation/reader/settings_rows.h"

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace parvel {

namespace {

QString cssColor(QRgb argb) {
  const QColor c = QColor::fromRgba(argb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

// One sheet serves both kinds of control, since each selector matches only its own widget class.
QString settingsControlStyle(const ReaderThemeColors &colors) {
  const QString accent = cssColor(colors.accent);
  // Replaces the foreground's alpha with 64: 0xFF202020 becomes 0x40202020.
  const QString track = cssColor((colors.foreground & 0xFFFFFFu) | (QRgb(64) << 24));
  // Focus is a ring in the text's colour, which stands off the sheet in
  // every theme (an accent may not: a custom dark theme keeps the indigo).
  const QString ring = cssColor(colors.foreground);
  // Unfocused, the ring's place has the sheet's own colour around the handle
  // and the switch (a clipped background would lose its round corners).
  const QString around = cssColor(colors.surface);
  // The borders stay 2px wide and only change colour on focus, so nothing shifts. The handle is 14
  // + 4 = 18px wide and, with 7px beyond each side of the 4px groove, 18px high, so a radius of 9
  // makes it round. The indicator is 18 + 4 = 22px high, hence its radius of 11.
  return QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }"
                        "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                        "QSlider::handle:horizontal { background: %1; width: 14px; margin: -7px 0;"
                        " border: 2px solid %4; border-radius: 9px; }"
                        "QSlider::handle:horizontal:focus { border-color: %3; }"
                        "QCheckBox::indicator { width: 36px; height: 18px; border-radius: 11px;"
                        " background: %2; border: 2px solid %4; }"
                        "QCheckBox::indicator:checked { background: %1; }"
                        "QCheckBox::indicator:focus { border-color: %3; }")
      .arg(accent, track, ring, around);
}

// The slider counts whole steps from 0 to spec.divisions, so 20 divisions give 21 positions, and
// sliderStepValue turns a step into a value. onChanged must be callable, as it is invoked
// unchecked; format may be empty. A move doesn't touch the value text, which changes only in
// display.
SettingsSliderRow::SettingsSliderRow(const QString &label, SliderSpec spec, Formatter format,
                                     std::function<void(double)> onChanged, QWidget *parent)
    : QWidget(parent), spec_(spec), format_(std::move(format)) {
  setObjectName(QStringLiteral("settingsSliderRow"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(16, 2, 16, 2);
  label_ = new QLabel(label, this);
  label_->setMinimumWidth(96);
  row->addWidget(label_);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, spec.divisions);
  slider_->setSingleStep(1);
  // A click in the groove or a page key moves one division, like an arrow key; QSlider's default
  // would be 10.
  slider_->setPageStep(1);
  // Reports values during a drag and not just on release.
  slider_->setTracking(true);
  row->addWidget(slider_, 1);
  value_ = new QLabel(this);
  value_->setObjectName(QStringLiteral("sliderValue"));
  value_->setMinimumWidth(40);
  value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(value_);
  connect(slider_, &QSlider::valueChanged, this,
          [this, onChanged = std::move(onChanged)](int step) { onChanged(sliderStepValue(spec_, step)); });
}

void SettingsSliderRow::display(double value, const ReaderThemeColors &colors) {
  {
    // Without the block, a stored value lying between two steps would be reported back as the
    // nearest step and overwritten just by being shown.
    const QSignalBlocker block(slider_);
    slider_->setValue(sliderStep(spec_, value));
  }
  // Without a formatter the value is shown as a whole number, so 18.4 reads 18.
  value_->setText(format_ ? format_(value) : QString::number(value, 'f', 0));
  slider_->setStyleSheet(settingsControlStyle(colors));
}

QString SettingsSliderRow::valueText() const {
  return value_->text();
}
QString SettingsSliderRow::label() const {
  return label_->text();
}

// An empty subtitle creates no label, so the title stands alone without a gap below it.
SettingsToggleRow::SettingsToggleRow(const QString &title, const QString &subtitle,
                                     std::function<void(bool)> onChanged, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingsToggleRow"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(16, 4, 16, 4);
  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel(title, this);
  title_->setWordWrap(true);
  texts->addWidget(title_);
  if (!subtitle.isEmpty()) {
    auto *sub = new QLabel(subtitle, this);
    sub->setObjectName(QStringLiteral("toggleSubtitle"));
    sub->setProperty("role", QStringLiteral("readerFaded"));
    sub->setWordWrap(true);
    QFont f = sub->font();
    f.setPixelSize(12);
    sub->setFont(f);
    texts->addWidget(sub);
  }
  row->addLayout(texts, 1);
  switch_ = new QCheckBox(this);
  switch_->setCursor(Qt::PointingHandCursor);
  row->addWidget(switch_);
  connect(switch_, &QCheckBox::toggled, this, [onChanged = std::move(onChanged)](bool on) { onChanged(on); });
}

void SettingsToggleRow::display(bool value, const ReaderThemeColors &colors) {
  {
    // setChecked emits toggled when the state changes, which would send the shown value back
    // through onChanged.
    const QSignalBlocker block(switch_);
    switch_->setChecked(value);
  }
  switch_->setStyleSheet(settingsControlStyle(colors));
}

QString SettingsToggleRow::title() const {
  return title_->text();
}

// Starts from the label's current font, so only size and weight differ from the surrounding text.
QLabel *panelTitleLabel(const QString &text, QWidget *parent) {
  auto *title = new QLabel(text, parent);
  title->setObjectName(QStringLiteral("panelTitle"));
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  title->setContentsMargins(16, 0, 16, 0);
  return title;
}

} // namespace parvel
