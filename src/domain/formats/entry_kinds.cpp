/*
 * Sorts listed files in two steps, from name to file class through the format table and from class
 * to entry kind, then reads the same table to tell how a kind opens.
 */
#include "domain/formats/entry_kinds.h"

#include "core/util/text_util.h"

namespace parvel {

EntryKind kindForFileName(QStringView name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0)
    return EntryKind::Other;
  const QStringView ending = name.sliced(dot);
  // Drops "name." and endings too long for the table before any lower-casing.
  if (ending.size() == 1 || ending.size() - 1 > longestFileEnding())
    return EntryKind::Other;
  return entryKindOf(fileClassOfEnding(text::lowerSimple(ending)));
}

EntryKind entryKindOf(FileClass fileClass) {
  switch (fileClass) {
  case FileClass::txt:
  case FileClass::pdf:
    return EntryKind::Txt;
  case FileClass::epub:
    return EntryKind::Epub;
  case FileClass::zip:
    return EntryKind::Archive;
  case FileClass::image:
    return EntryKind::Image;
  case FileClass::other:
    break;
  }
  return EntryKind::Other;
}

EntryOpens entryOpens(EntryKind kind) {
  // Without this, a row with endings but listedAs left at other would make unrecognised files open
  // as books.
  if (kind == EntryKind::Other)
    return EntryOpens::notAtAll;
  for (const BookFormat &f : bookFormats()) {
    if (!f.endings.empty() && entryKindOf(f.listedAs) == kind)
      return EntryOpens::asBook;
    if (!f.pageEndings.empty() && entryKindOf(FileClass::image) == kind)
      return EntryOpens::asItsFolder;
  }
  return EntryOpens::notAtAll;
}

} // namespace parvel
