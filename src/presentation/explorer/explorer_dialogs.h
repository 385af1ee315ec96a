#pragma once
// The explorer's own dialogs: one text question (rename, new folder, archive
// name, path) and the information dialog of an entry.

#include "application/explorer/explorer_rules.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace parvel {

struct TextQuestion {
  QString objectName;
  QString title;
  QString initial;
  QString actionLabel;
  QString suffix; // shown after the field (".zip"); empty for none
};

// The trimmed answer of the filled button or of Enter; none for "취소" or any
// other way of closing.
QCoro::Task<std::optional<QString>> askText(QWidget *parent, TextQuestion question);

// The information dialog: the entry's place, type, content, size and time,
// computed in a background job; a spinner until then (and for good when the
// job fails). Not awaited.
void showEntryInfo(QWidget *parent, const explorer::Entry &entry);

} // namespace parvel
