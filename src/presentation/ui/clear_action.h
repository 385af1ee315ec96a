#pragma once

class QAction;
class QLineEdit;

namespace parvel {

// A trailing "clear" button drawn from the application's icon set, shown only
// while the field holds text. It stands in for QLineEdit's own clear button,
// whose style pixmap is a PNG that makes Qt load every image format plugin
// the first time a field is built (milliseconds at start-up).
QAction *addClearAction(QLineEdit *field);

} // namespace parvel
