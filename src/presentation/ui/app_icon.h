#pragma once

#include <QIcon>

namespace parvel {

// The application's icon (window and tray), drawn in the seed colour.
QIcon appIcon();

} // namespace parvel
