#pragma once

#include "domain/models/damaged_database.h"

#include <QString>

class QWidget;

namespace parvel {

// The words that tell the reader a damaged library database was moved aside
// (and under which name) and a fresh library begun.
QString damagedLibraryTitle();
QString damagedLibraryText(const DamagedDatabase &damaged);

// Shows them once, in a message the reader closes; nothing waits for it.
void showDamagedLibraryNotice(QWidget *parent, const DamagedDatabase &damaged);
// The same over `window` once it is shown (at once when it is): a start in
// the tray tells it when the reader opens the window.
void showDamagedLibraryNoticeWhenShown(QWidget *window, const DamagedDatabase &damaged);

} // namespace parvel
