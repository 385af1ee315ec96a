#pragma once

#include "domain/models/folder_units.h"
#include "domain/models/library_records.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace parvel {

// "dir", "txt", "archive", "epub", "image" or "other".
QString entryKindName(EntryKind kind);
// A stored name; anything unknown reads as Other.
EntryKind entryKindFromName(QStringView name);
// The kind of a file by the text after the last "." of its name, lower-cased.
// PDF counts as Txt: it opens through the same by-path routine. Never Dir.
EntryKind kindForFileName(QStringView name);

} // namespace parvel
