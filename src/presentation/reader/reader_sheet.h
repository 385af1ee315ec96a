#pragma once
// The frame every reader panel is shown in: the colours of the chosen reader
// theme (recoloured at once when it changes), a rounded top edge, and the two
// sizing options of the reader's sheets.

#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/color_scheme.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace parvel {

// The sheet scheme of a reader theme: seeded from its accent with its
// brightness, then with the accent as primary, the theme's surface as surface
// and its foreground as on-surface.
ColorScheme readerSheetScheme(ReaderThemeKind kind);
// The style sheet of a sheet in that theme, applied to the whole sheet.
// Labels may take role "readerFaded" (secondary text) or "readerAccent".
QString readerSheetStyle(ReaderThemeKind kind);

struct ReaderSheetOptions {
  // 0.85 of the window height (for panels with a text field that stays open).
  bool expanded = false;
  // As tall as the panel wants, past the default limit of nine sixteenths.
  bool fitContent = false;
};

// Holds the panel; watches the reader settings and keeps the sheet around it
// in the current reader theme.
class ReaderSheetFrame : public QWidget {
  Q_OBJECT
public:
  ReaderSheetFrame(ProviderContainer &providers, QWidget *panel, QWidget *parent = nullptr);

  QWidget *panel() const { return panel_; }
  ReaderThemeKind theme() const { return theme_; }

protected:
  bool event(QEvent *event) override;

private:
  void applyTheme(ReaderThemeKind kind);
  QWidget *sheetSurface() const;

  QWidget *panel_;
  ReaderThemeKind theme_ = ReaderThemeKind::light;
  Subscription settings_;
};

// Shows a reader panel as a modal bottom sheet and waits for what it closes
// with (closeSheet<R>), or none when the sheet is dismissed.
template <class R>
QCoro::Task<std::optional<R>> showReaderSheet(QWidget *anchor, ProviderContainer &providers, QWidget *panel,
                                              ReaderSheetOptions options = {}) {
  auto *frame = new ReaderSheetFrame(providers, panel);
  const SheetOptions sheet{.expanded = options.expanded, .fitContent = options.fitContent};
  std::optional<R> result = co_await showSheet<R>(anchor, frame, sheet);
  co_return result;
}

} // namespace parvel
