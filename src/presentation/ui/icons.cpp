/*
 * Draws glyphs of one icon font, with paintIcon() as the single place where a glyph reaches a
 * painter. QIcon users get there through GlyphEngine, which picks the colour for the icon's mode,
 * and IconLabel calls it from its own paint event. bindIcon() attaches an IconBinder to a button,
 * which builds a new fixed-colour icon whenever the button's palette changes. The font is
 * registered on first use, so a QGuiApplication must exist by then.
 */
#include "presentation/ui/icons.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace parvel {

namespace {

constexpr qreal kDisabledOpacity = 0.38;
constexpr const char *kBinderName = "parvelIconBinder";

// Paints the glyph anew at each requested size instead of scaling a stored picture. An invalid
// color_ means "take the application palette when painting", and a maxSize_ of 0 means no cap.
class GlyphEngine : public QIconEngine {
public:
  GlyphEngine(Icon glyph, const QColor &color, int maxSize)
      : glyph_(glyph), color_(color), maxSize_(maxSize) {}

  QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return capped(size); }

  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
    // The capped square stays in the middle of the area: with a cap of 24, a 40 by 40 rect gets a
    // 24 by 24 glyph 8 pixels in from each edge.
    QRect r(QPoint(0, 0), capped(rect.size()));
    r.moveCenter(rect.center());
    paintIcon(*painter, r, glyph_, colorFor(mode));
  }

  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    // The cap applies before the scale, so it counts logical pixels: a cap of 24 at scale 2 allows
    // a pixmap of 48 by 48.
    QPixmap pm(capped(size) * scale);
    pm.fill(Qt::transparent);
    // An empty size gives a null pixmap, which a QPainter cannot be opened on.
    if (pm.isNull())
      return pm;
    {
      QPainter p(&pm);
      paintIcon(p, QRectF(QPointF(0, 0), QSizeF(pm.size())), glyph_, colorFor(mode));
    }
    // Set only after painting: with a ratio of 2 already in force the painter would count in
    // logical units, and a rect made from pm.size() would be twice too large. Afterwards the
    // 48-pixel pixmap draws as 24 logical pixels.
    pm.setDevicePixelRatio(scale);
    return pm;
  }

  QIconEngine *clone() const override { return new GlyphEngine(glyph_, color_, maxSize_); }
  QString key() const override { return QStringLiteral("parvel-glyph"); }

private:
  QSize capped(const QSize &size) const {
    return maxSize_ > 0 ? size.boundedTo(QSize(maxSize_, maxSize_)) : size;
  }

  QColor colorFor(QIcon::Mode mode) const {
    if (color_.isValid()) {
      QColor c = color_;
      // Multiplies the alpha the colour already has, so a half-transparent colour goes from 0.5 to
      // 0.19 when disabled.
      if (mode == QIcon::Disabled)
        c.setAlphaF(c.alphaF() * kDisabledOpacity);
      return c;
    }
    const QPalette pal = QGuiApplication::palette();
    switch (mode) {
    case QIcon::Disabled:
      return pal.color(QPalette::Disabled, QPalette::WindowText);
    case QIcon::Selected:
      return pal.color(QPalette::Active, QPalette::HighlightedText);
    default:
      return pal.color(QPalette::Active, QPalette::WindowText);
    }
  }

  Icon glyph_;
  QColor color_;
  int maxSize_;
};

// Lives as a child of its button, so button_ stays valid as long as the binder does. The object
// name is how bindIcon() finds it again; there is one binder per button.
class IconBinder : public QObject {
public:
  IconBinder(QAbstractButton *button, Icon glyph) : QObject(button), button_(button), glyph_(glyph) {
    setObjectName(QLatin1String(kBinderName));
    button->installEventFilter(this);
    apply();
  }
  void setGlyph(Icon glyph) {
    glyph_ = glyph;
    apply();
  }

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == button_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::Polish))
      apply();
    // Only listens: the button must still receive the event itself.
    return false;
  }

private:
  void apply() {
    // Reads the Active group even for a disabled button, because the engine dims the fixed colour
    // itself in Disabled mode; starting from the disabled colour would dim it twice.
    button_->setIcon(icon(glyph_, button_->palette().color(QPalette::Active, QPalette::WindowText)));
  }

  QAbstractButton *button_;
  Icon glyph_;
};

} // namespace

// Kept by hand beside the enum: a new Icon value has to be added here too, or code that walks this
// list will miss it.
const QList<Icon> &allIcons() {
  static const QList<Icon> all = {
      Icon::accountCircle,
      Icon::arrowBack,
      Icon::badge,
      Icon::book,
      Icon::bookmarkAdd,
      Icon::bookmarkBorder,
      Icon::calendarToday,
      Icon::celebration,
      Icon::check,
      Icon::chevronRight,
      Icon::close,
      Icon::cloudOff,
      Icon::devices,
      Icon::documentScanner,
      Icon::dragIndicator,
      Icon::edit,
      Icon::email,
      Icon::error,
      Icon::deleteOutline,
      Icon::headphones,
      Icon::insights,
      Icon::keyboard,
      Icon::language,
      Icon::lastPage,
      Icon::link,
      Icon::lock,
      Icon::logout,
      Icon::menuBook,
      Icon::menuOpen,
      Icon::moreHoriz,
      Icon::moreVert,
      Icon::myLocation,
      Icon::palette,
      Icon::pause,
      Icon::pictureAsPdf,
      Icon::playArrow,
      Icon::readMore,
      Icon::saveAlt,
      Icon::search,
      Icon::settings,
      Icon::skipNext,
      Icon::skipPrevious,
      Icon::stop,
      Icon::swapVert,
      Icon::sync,
      Icon::textFields,
      Icon::toc,
      Icon::undo,
      Icon::warning,
      Icon::article,
      Icon::bookmark,
      Icon::bookmarks,
      Icon::brokenImage,
      Icon::doubleArrowLeft,
      Icon::doubleArrowRight,
      Icon::fitScreen,
      Icon::gridView,
      Icon::menu,
      Icon::viewDay,
      // The library tabs.
      Icon::arrowUpward,
      Icon::autoStories,
      Icon::changeCircle,
      Icon::checklist,
      Icon::cloud,
      Icon::collectionsBookmark,
      Icon::description,
      Icon::folder,
      Icon::folderZip,
      Icon::image,
      Icon::insertDriveFile,
      Icon::photoLibrary,
      Icon::sort,
      Icon::star,
      Icon::starBorder,
  };
  return all;
}

QString iconFontFamily() {
  // Registered once, on first use (after the application object exists).
  static const QString family = [] {
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/icons/MaterialIcons-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // If the font cannot be loaded the list is empty, and that empty name is kept for the rest of
    // the run since the lambda runs once.
    return families.isEmpty() ? QString() : families.first();
  }();
  return family;
}

QFont iconFont(int pixelSize) {
  QFont f(iconFontFamily());
  // setPixelSize() accepts only sizes above 0.
  f.setPixelSize(std::max(1, pixelSize));
  f.setStyleStrategy(QFont::NoFontMerging);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QIcon icon(Icon glyph) {
  return QIcon(new GlyphEngine(glyph, QColor(), 0));
}

QIcon icon(Icon glyph, const QColor &color, int maxSize) {
  // An invalid colour must not reach the engine here, where it would mean "follow the palette";
  // black takes its place.
  return QIcon(new GlyphEngine(glyph, color.isValid() ? color : QColor(Qt::black), maxSize));
}

void bindIcon(QAbstractButton *button, Icon glyph) {
  // The cast relies on the name alone, so no other direct child of a button may be called
  // kBinderName. Reusing the binder avoids a second event filter that would put the old glyph back
  // at the next palette change.
  if (auto *binder = button->findChild<QObject *>(QLatin1String(kBinderName), Qt::FindDirectChildrenOnly))
    static_cast<IconBinder *>(binder)->setGlyph(glyph);
  else
    new IconBinder(button, glyph);
}

void paintIcon(QPainter &p, const QRectF &r, Icon glyph, const QColor &color) {
  const int px = int(std::min(r.width(), r.height()));
  if (px <= 0)
    return;
  // Font, pen and hints are restored afterwards, so callers can go on drawing with the same
  // painter.
  p.save();
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(iconFont(px));
  p.setPen(color);
  p.drawText(r, Qt::AlignCenter, QString(QChar(char16_t(glyph))));
  p.restore();
}

IconLabel::IconLabel(std::optional<Icon> glyph, int pixelSize, QWidget *parent)
    : QLabel(parent), glyph_(glyph), pixelSize_(pixelSize) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicks pass through to the widget beneath, so an icon in a row does not swallow them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconLabel::setGlyph(std::optional<Icon> glyph) {
  glyph_ = glyph;
  update();
}

void IconLabel::setColor(const QColor &color) {
  color_ = color;
  update();
}

QSize IconLabel::sizeHint() const {
  return {pixelSize_, pixelSize_};
}

void IconLabel::paintEvent(QPaintEvent *) {
  if (!glyph_)
    return;
  QPainter p(this);
  QColor c = color_.isValid() ? color_ : palette().color(foregroundRole());
  if (!isEnabled())
    c.setAlphaF(c.alphaF() * kDisabledOpacity);
  // The glyph takes the largest centred square: in 30 by 20 the side is 20, starting at x 5 and y
  // 0.
  const int side = std::min(width(), height());
  paintIcon(p, QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side), *glyph_, c);
}

} // namespace parvel
