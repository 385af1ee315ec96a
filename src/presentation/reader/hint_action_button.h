#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

namespace parvel {

// A bar button that can draw attention to itself: while its hint runs it
// pulses and a bubble with a short text floats above it. A label too long for
// the button fades out at its end. The hint ends after
// 6 s, when the button is pressed (before its action) or when it is switched off.
class HintActionButton : public QToolButton {
  Q_OBJECT
public:
  static constexpr int kPulseMs = 900;
  // A slow pulse needs no more than 25 frames a second.
  static constexpr int kPulseFrameMs = 40;
  static constexpr int kHintMs = 6000;
  static constexpr QRgb kHintColor = 0xFF3A46C8;
  static constexpr int kShadowBlur = 12;
  // The width over which a label too long for the button fades out.
  static constexpr int kFadeWidth = 24;
  static constexpr int kPadding = 8;

  HintActionButton(const QIcon &icon, const QString &label, QColor color, const QString &hint, bool showHint,
                   QWidget *parent = nullptr);
  ~HintActionButton() override;

  // Off to on starts the hint, on to off ends it; the same value changes nothing.
  void setShowHint(bool on);
  bool hintRunning() const;
  // The bubble while it is shown.
  QWidget *bubble() const { return bubble_; }
  double pulseValue() const { return pulse_; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void showEvent(QShowEvent *event) override;

private:
  void startHint();
  void stopHint();
  void pulseFrame();
  void placeBubble();
  void setBubbleOpacity(double opacity);
  void removeBubble();

  QString hint_;
  bool showHint_;
  QColor color_;
  double pulse_ = 0.0;
  QTimer pulseTimer_;
  QElapsedTimer pulseClock_;
  QPointer<QWidget> bubble_;
  QTimer end_;
};

} // namespace parvel
