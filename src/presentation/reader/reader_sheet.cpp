#include "presentation/reader/reader_sheet.h"

#include "application/settings/reader_settings_notifier.h"

#include <QEvent>
#include <QVBoxLayout>

namespace parvel {

namespace {

// #AARRGGBB keeps the alpha byte exact.
QString css(QRgb c) {
  return QColor::fromRgba(c).name(QColor::HexArgb);
}

} // namespace

ColorScheme readerSheetScheme(ReaderThemeKind kind) {
  const ReaderThemeColors c = readerThemeColors(kind);
  ColorScheme s = ColorScheme::fromSeed(QColor::fromRgba(c.accent), c.brightness == Brightness::dark);
  s.primary = QColor::fromRgba(c.accent);
  s.surface = QColor::fromRgba(c.surface);
  s.onSurface = QColor::fromRgba(c.foreground);
  return s;
}

QString readerSheetStyle(ReaderThemeKind kind) {
  const ReaderThemeColors c = readerThemeColors(kind);
  return styleSheetFor(readerSheetScheme(kind)) +
         QStringLiteral(
             "\n#sheetPanel { background: %1; border-top-left-radius: 16px; "
             "border-top-right-radius: 16px; }\n"
             "QWidget#readerSheetFrame, QScrollArea, QScrollArea > QWidget > QWidget { background: "
             "transparent; }\n"
             "QLabel { color: %2; }\n"
             "QLabel[role=\"readerFaded\"] { color: %3; }\n"
             "QLabel[role=\"readerAccent\"] { color: %4; }\n"
             // Lists and trees keep the palette the application style gave
             // them when they were polished; the sheet's colours must be said.
             "QAbstractItemView { background: transparent; color: %2; border: none; "
             "selection-background-color: %5; selection-color: %2; }\n"
             "QAbstractItemView::item:hover { background: %6; }\n"
             "QHeaderView::section { background: %1; color: %2; }\n"
             "QCheckBox, QRadioButton, QToolButton { color: %2; }\n"
             "QDialog { background: %1; }\n")
             .arg(css(c.surface), css(c.foreground), css(c.faded), css(c.accent),
                  css((c.accent & 0x00FFFFFFu) | 0x33000000u),
                  css((c.foreground & 0x00FFFFFFu) | 0x14000000u));
}

ReaderSheetFrame::ReaderSheetFrame(ProviderContainer &providers, QWidget *panel, QWidget *parent)
    : QWidget(parent), panel_(panel) {
  setObjectName(QStringLiteral("readerSheetFrame"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
  QPointer<ReaderSheetFrame> self(this);
  settings_ = providers.watch(readerSettingsProvider, [self](ReaderSettingsNotifier &n) {
    if (self)
      self->applyTheme(n.state().theme);
  });
}

QWidget *ReaderSheetFrame::sheetSurface() const {
  // The sheet host draws the rounded surface around the frame.
  for (QWidget *w = parentWidget(); w; w = w->parentWidget())
    if (w->objectName() == u"sheetPanel")
      return w;
  return nullptr;
}

void ReaderSheetFrame::applyTheme(ReaderThemeKind kind) {
  theme_ = kind;
  const QString style = readerSheetStyle(kind);
  QWidget *target = sheetSurface();
  if (target) {
    // Inside a sheet the whole sheet carries the theme; a style of the frame's
    // own would shadow it.
    if (!styleSheet().isEmpty())
      setStyleSheet(QString());
  } else {
    target = this;
  }
  target->setPalette(paletteFor(readerSheetScheme(kind)));
  target->setStyleSheet(style);
}

bool ReaderSheetFrame::event(QEvent *event) {
  // Once inside a sheet, the theme goes on the whole sheet.
  if (event->type() == QEvent::ParentChange)
    applyTheme(theme_);
  return QWidget::event(event);
}

} // namespace parvel
