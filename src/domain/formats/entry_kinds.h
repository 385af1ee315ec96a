#pragma once
// What a listed file is and how it opens, read from the format table.

#include "domain/formats/book_formats.h"
#include "domain/models/library_records.h"

#include <QStringView>

namespace parvel {

// The kind of a file by the text after the last "." of its name, lower-cased,
// as the format table lists it. PDF counts as Txt: it opens through the same
// by-path routine. Never Dir.
EntryKind kindForFileName(QStringView name);
// The kind a file of the class is stored as.
EntryKind entryKindOf(FileClass fileClass);

// How a listed file opens: as a book itself (a row of the format table
// claims its kind), as the folder of pictures it lies in (its kind is the
// pages'), or not at all (folders included: they are entered).
enum class EntryOpens { notAtAll, asBook, asItsFolder };
EntryOpens entryOpens(EntryKind kind);

} // namespace parvel
