#pragma once

#include "domain/formats/entry_kinds.h"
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

} // namespace parvel
