#pragma once
// Small building blocks shared by the account screens.

#include "presentation/ui/navigator.h"

#include <QPointer>
#include <QString>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace parvel {

// Whether a page is still on its navigator's stack: a page that left may
// linger until its deferred deletion.
template <class P> bool isShown(const QPointer<P> &page) {
  return page && page->navigator();
}

// A text field with its label above it, added to the layout.
QLineEdit *addField(QBoxLayout *layout, const QString &objectName, const QString &label,
                    const QString &hint = {});
// The same, with the text hidden behind "•".
QLineEdit *addPasswordField(QBoxLayout *layout, const QString &objectName, const QString &label);
// A hidden error line in the error colour.
QLabel *errorLine(const QString &objectName, int pixelSize = 0);
QPushButton *button(const QString &objectName, const QString &text, const char *role = nullptr);
// A scrolling area whose content is a centred column at most maxWidth wide;
// returns the column's layout.
QVBoxLayout *addCentredColumn(QVBoxLayout *outer, int maxWidth, bool verticallyCentred);

} // namespace parvel
