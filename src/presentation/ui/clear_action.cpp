/*
 * Adds a trailing action to a line edit that empties it and follows its text to show or hide
 * itself.
 */
#include "presentation/ui/clear_action.h"

#include "core/i18n/tr.h"
#include "presentation/ui/icons.h"

#include <QAction>
#include <QLineEdit>

namespace parvel {

QAction *addClearAction(QLineEdit *field) {
  QAction *clear = field->addAction(icon(Icon::close), QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("clearAction"));
  clear->setToolTip(parvel::tr(QStringLiteral("지우기")));
  // textChanged reports later changes only, so a field that already holds text needs this first
  // setting.
  clear->setVisible(!field->text().isEmpty());
  QObject::connect(field, &QLineEdit::textChanged, clear,
                   [clear](const QString &text) { clear->setVisible(!text.isEmpty()); });
  QObject::connect(clear, &QAction::triggered, field, [field] {
    // QLineEdit::clear also empties a read-only field, so the check has to be made here.
    if (field->isReadOnly())
      return;
    field->clear();
    // As the field's own clear button does: the person changed the text.
    emit field->textEdited(QString());
  });
  return clear;
}

} // namespace parvel
