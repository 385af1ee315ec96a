/*
 * Makes the labelled fields, error line, buttons and scrolling column from which the account pages
 * and dialogs are put together. The field builders place their widgets in the layout they are
 * given. The error line and the buttons come back without a parent, so the caller must add them to
 * a layout, which gives them an owner.
 */
#include "presentation/account/account_widgets.h"

#include "presentation/ui/color_scheme.h"
#include "presentation/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

QLineEdit *addField(QBoxLayout *layout, const QString &objectName, const QString &label,
                    const QString &hint) {
  auto *caption = new QLabel(label);
  caption->setObjectName(objectName + QStringLiteral("Label"));
  caption->setProperty("role", QStringLiteral("muted"));
  auto *field = new QLineEdit;
  field->setObjectName(objectName);
  field->setPlaceholderText(hint);
  field->setMinimumHeight(36);
  // Lets a mnemonic in the label move the focus to the field, and gives accessibility tools a name
  // for it.
  caption->setBuddy(field);
  layout->addWidget(caption);
  layout->addWidget(field);
  return field;
}

QLineEdit *addPasswordField(QBoxLayout *layout, const QString &objectName, const QString &label) {
  QLineEdit *field = addField(layout, objectName, label);
  field->setEchoMode(QLineEdit::Password);
  // Echo mode only masks what is drawn; these hints ask the input method not to predict,
  // capitalise or remember what is typed.
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  return field;
}

QLabel *errorLine(const QString &objectName, int pixelSize) {
  auto *label = new QLabel;
  label->setObjectName(objectName);
  label->setWordWrap(true);
  // Without this, QLabel would guess the format, and a message that looks like markup would be
  // rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  // The colour is read once, here, so a later change of scheme does not recolour an existing
  // label.
  QString css = QStringLiteral("color: %1;").arg(currentColorScheme().error.name());
  if (pixelSize > 0)
    css += QStringLiteral(" font-size: %1px;").arg(pixelSize);
  label->setStyleSheet(css);
  // An explicit hide also keeps the label hidden when its parent is first shown; it appears only
  // after a call to show().
  label->hide();
  return label;
}

QPushButton *button(const QString &objectName, const QString &text, const char *role) {
  auto *b = new QPushButton(text);
  b->setObjectName(objectName);
  if (role)
    b->setProperty("role", QString::fromLatin1(role));
  b->setMinimumHeight(40);
  // Inside a QDialog, an auto-default button could otherwise be pressed by Enter while it has the
  // focus.
  b->setAutoDefault(false);
  return b;
}

QVBoxLayout *addCentredColumn(QVBoxLayout *outer, int maxWidth, bool verticallyCentred) {
  // Built in place: a tree given its parent later is styled again.
  auto *scroll = new QScrollArea(outer->parentWidget());
  scroll->setObjectName(QStringLiteral("scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Not a stop of its own for the keyboard: it shows no focus, and it follows
  // the focus of the fields and buttons inside it.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto *content = new QWidget(scroll->viewport());
  auto *rows = new QVBoxLayout(content);
  rows->setContentsMargins(24, 24, 24, 24);
  auto *centre = new QHBoxLayout;
  auto *column = new QWidget;
  column->setMaximumWidth(maxWidth);
  auto *box = new QVBoxLayout(column);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(8);
  centre->addStretch();
  // Only the column has a stretch factor, so it takes the width first, up to its maximum, and the
  // side stretches share the rest. With 752 pixels inside the margins and a maxWidth of 360, about
  // 196 stay free on each side.
  centre->addWidget(column, 1);
  centre->addStretch();
  // With the stretch below, this one centres the column; without it the column stays at the top.
  if (verticallyCentred)
    rows->addStretch();
  rows->addLayout(centre);
  rows->addStretch();
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
  return box;
}

} // namespace parvel
