#include "data/local/files/scan_types.h"

#include "core/util/text_util.h"

#include <array>

namespace parvel {

namespace {

struct KindName {
  EntryKind kind;
  const char16_t *name;
};

constexpr std::array<KindName, 6> kKindNames{{
    {EntryKind::Dir, u"dir"},
    {EntryKind::Txt, u"txt"},
    {EntryKind::Archive, u"archive"},
    {EntryKind::Epub, u"epub"},
    {EntryKind::Image, u"image"},
    {EntryKind::Other, u"other"},
}};

} // namespace

QString entryKindName(EntryKind kind) {
  for (const KindName &k : kKindNames)
    if (k.kind == kind)
      return QString::fromUtf16(k.name);
  return QStringLiteral("other");
}

EntryKind entryKindFromName(QStringView name) {
  for (const KindName &k : kKindNames)
    if (name == QStringView(k.name))
      return k.kind;
  return EntryKind::Other;
}

EntryKind kindForFileName(QStringView name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0)
    return EntryKind::Other;
  const QStringView ending = name.sliced(dot);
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
