#include "presentation/reader/hint_action_button.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QVBoxLayout>

namespace parvel {

namespace {

// The bubble's tail: a triangle pointing down at the button.
class Tail : public QWidget {
public:
  explicit Tail(QWidget *parent) : QWidget(parent) { setFixedSize(16, 8); }
  void setOpacity(double opacity) {
    if (opacity == opacity_)
      return;
    opacity_ = opacity;
    update();
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setOpacity(opacity_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(HintActionButton::kHintColor));
    const QPointF pts[3] = {{0, 0}, {double(width()), 0}, {width() / 2.0, double(height())}};
    p.drawPolygon(pts, 3);
  }

private:
  double opacity_ = 1.0;
};

// The box's soft shadow, drawn with the box at the bubble's opacity. The
// bubble fades through its parts' own painting: an opacity effect around
// the box's shadow effect would nest one graphics effect in another, which Qt
// cannot paint (it warns that the painter is not active) and which renders
// the whole bubble off screen again on every frame of the pulse.
// The box and its blurred shadow are drawn once into a picture, which each
// frame of the pulse only draws at its opacity: rendering the label and
// blurring its shadow again was most of the pulse's cost.
class FadingShadow : public QGraphicsDropShadowEffect {
public:
  using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;
  void setOpacity(double opacity) {
    if (opacity == opacity_)
      return;
    opacity_ = opacity;
    update();
  }
  int renders() const { return renders_; }

protected:
  void draw(QPainter *painter) override {
    // In device pixels: the picture matches the screen's pixels and moves
    // with the widget.
    const QTransform device = painter->deviceTransform();
    const QPoint origin = device.map(QPointF(0, 0)).toPoint();
    const QRectF bounds = boundingRect();
    if (face_.isNull() || device.m11() != scaleX_ || device.m22() != scaleY_ || bounds != bounds_) {
      QPoint at;
      const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
      if (source.isNull())
        return;
      face_ = QPixmap(source.size());
      face_.setDevicePixelRatio(1);
      face_.fill(Qt::transparent);
      {
        // The base effect draws at `at` in device pixels with no world
        // transform: the picture's window starts there.
        QPainter p(&face_);
        p.setWindow(QRect(at, source.size()));
        p.setViewport(QRect(QPoint(0, 0), source.size()));
        QGraphicsDropShadowEffect::draw(&p);
      }
      faceAt_ = at - origin;
      scaleX_ = device.m11();
      scaleY_ = device.m22();
      bounds_ = bounds;
      ++renders_;
    }
    painter->save();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(painter->opacity() * opacity_);
    painter->drawPixmap(origin + faceAt_, face_);
    painter->restore();
  }
  void sourceChanged(ChangeFlags flags) override {
    QGraphicsDropShadowEffect::sourceChanged(flags);
    face_ = QPixmap();
  }

private:
  double opacity_ = 1.0;
  QPixmap face_;
  QPoint faceAt_;
  qreal scaleX_ = 0, scaleY_ = 0;
  QRectF bounds_;
  int renders_ = 0;
};

} // namespace

HintActionButton::HintActionButton(const QIcon &icon, const QString &label, QColor color, const QString &hint,
                                   bool showHint, QWidget *parent)
    : QToolButton(parent), hint_(hint), showHint_(showHint), color_(color) {
  setIcon(icon);
  setText(label);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setAutoRaise(true);
  setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; padding: 4px %2px; }")
                    .arg(color.name())
                    .arg(kPadding));
  pulseTimer_.setInterval(kPulseFrameMs);
  connect(&pulseTimer_, &QTimer::timeout, this, &HintActionButton::pulseFrame);
  end_.setSingleShot(true);
  end_.setInterval(kHintMs);
  connect(&end_, &QTimer::timeout, this, &HintActionButton::stopHint);
  // Connected before any owner's action: pressing ends the hint first.
  connect(this, &QToolButton::clicked, this, &HintActionButton::stopHint);
  if (showHint_)
    startHint();
}

HintActionButton::~HintActionButton() {
  end_.stop();
  removeBubble();
}

void HintActionButton::setShowHint(bool on) {
  if (on == showHint_)
    return;
  showHint_ = on;
  if (on)
    startHint();
  else
    stopHint();
}

bool HintActionButton::hintRunning() const {
  return pulseTimer_.isActive();
}

// Back and forth between 0 and 1, kPulseMs each way, from the hint's start.
void HintActionButton::pulseFrame() {
  const qint64 t = pulseClock_.elapsed() % (2 * kPulseMs);
  pulse_ = double(t < kPulseMs ? t : 2 * kPulseMs - t) / kPulseMs;
  if (bubble_) {
    setBubbleOpacity(0.55 + 0.45 * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(pulse_));
    placeBubble();
  }
  update();
}

void HintActionButton::startHint() {
  pulse_ = 0.0;
  pulseClock_.start();
  pulseTimer_.start();
  QPointer<HintActionButton> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || self->bubble_ || !self->hintRunning() || !self->window())
      return;
    auto *bubble = new QWidget(self->window());
    bubble->setObjectName(QStringLiteral("hintBubble"));
    bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *column = new QVBoxLayout(bubble);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *box = new QLabel(self->hint_, bubble);
    box->setObjectName(QStringLiteral("hintBox"));
    box->setWordWrap(true);
    box->setAlignment(Qt::AlignCenter);
    box->setMaximumWidth(260);
    box->setStyleSheet(QStringLiteral("background: %1; color: white; font-size: 14px; font-weight: 600;"
                                      " border-radius: 10px; padding: 8px 12px;")
                           .arg(QColor::fromRgba(kHintColor).name()));
    // A soft drop shadow under the box; the bubble keeps room for it.
    auto *shadow = new FadingShadow(box);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    box->setGraphicsEffect(shadow);
    column->setContentsMargins(kShadowBlur / 2, kShadowBlur / 2, kShadowBlur / 2, 0);
    column->addWidget(box, 0, Qt::AlignHCenter);
    column->addWidget(new Tail(bubble), 0, Qt::AlignHCenter);
    self->bubble_ = bubble;
    self->setBubbleOpacity(0.55);
    bubble->adjustSize();
    self->placeBubble();
  });
  end_.start();
}

void HintActionButton::stopHint() {
  end_.stop();
  pulseTimer_.stop();
  pulse_ = 0.0;
  removeBubble();
  update();
}

void HintActionButton::removeBubble() {
  if (bubble_)
    bubble_->deleteLater();
  bubble_ = nullptr;
}

void HintActionButton::placeBubble() {
  if (!bubble_)
    return;
  if (!isVisible() || !window()) {
    bubble_->hide();
    return;
  }
  // Called on every frame of the pulse, to follow a button whose bar moves:
  // only a change of place moves it or brings it to the front again.
  const QPoint topCentre = mapTo(window(), QPoint(width() / 2, 0));
  // The box's bottom centre (the tail's tip) sits 6 above the button.
  const QPoint at(topCentre.x() - bubble_->width() / 2, topCentre.y() - 6 - bubble_->height());
  if (bubble_->isVisible() && bubble_->pos() == at)
    return;
  bubble_->move(at);
  bubble_->show();
  bubble_->raise();
}

void HintActionButton::setBubbleOpacity(double opacity) {
  if (!bubble_)
    return;
  for (QWidget *part : bubble_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    if (auto *shadow = dynamic_cast<FadingShadow *>(part->graphicsEffect()))
      shadow->setOpacity(opacity);
    if (auto *tail = dynamic_cast<Tail *>(part))
      tail->setOpacity(opacity);
  }
}

void HintActionButton::paintEvent(QPaintEvent *event) {
  if (hintRunning()) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor glow = QColor::fromRgba(kHintColor);
    const double v = pulse_;
    // The shadow: a few widening rings of fading colour.
    const double blur = 4.0 + 10.0 * v;
    for (int i = 3; i >= 1; --i) {
      QColor ring = glow;
      ring.setAlphaF(0.35 * v / (i + 1));
      p.setPen(Qt::NoPen);
      p.setBrush(ring);
      const double grow = -blur * i / 6.0;
      p.drawRoundedRect(QRectF(rect()).adjusted(-grow, -grow, grow, grow).adjusted(2, 2, -2, -2), 10, 10);
    }
    glow.setAlphaF(0.10 + 0.22 * v);
    p.setBrush(glow);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  }
  if (sizeHint().width() <= width()) {
    QToolButton::paintEvent(event);
    return;
  }
  // Too long for its share of the row: icon and label start at the left and
  // the label fades out toward the end.
  const qreal dpr = devicePixelRatioF();
  QImage face(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  face.setDevicePixelRatio(dpr);
  face.fill(Qt::transparent);
  {
    QStylePainter sp(&face, this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    sp.drawComplexControl(QStyle::CC_ToolButton, option);
    int x = kPadding;
    if (!icon().isNull()) {
      const QSize is = iconSize();
      icon().paint(&sp, QRect(x, (height() - is.height()) / 2, is.width(), is.height()));
      x += is.width() + 4;
    }
    sp.setPen(color_);
    sp.setFont(font());
    sp.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                text());
    sp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    const int fade = std::min(kFadeWidth, width() / 2);
    QLinearGradient g(width() - fade, 0, width(), 0);
    g.setColorAt(0.0, Qt::black);
    g.setColorAt(1.0, Qt::transparent);
    sp.fillRect(QRect(width() - fade, 0, fade, height()), g);
  }
  QPainter p(this);
  p.drawImage(0, 0, face);
}

void HintActionButton::moveEvent(QMoveEvent *event) {
  QToolButton::moveEvent(event);
  placeBubble();
}

void HintActionButton::resizeEvent(QResizeEvent *event) {
  QToolButton::resizeEvent(event);
  placeBubble();
}

void HintActionButton::hideEvent(QHideEvent *event) {
  QToolButton::hideEvent(event);
  if (bubble_)
    bubble_->hide();
}

void HintActionButton::showEvent(QShowEvent *event) {
  QToolButton::showEvent(event);
  placeBubble();
}

} // namespace parvel
