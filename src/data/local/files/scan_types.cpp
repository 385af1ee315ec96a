/*
 * Converts entry kinds to text names and back through one shared table, so the two directions
 * cannot drift apart.
 */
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
  // A kind without a table row ends here, and its text then reads back as Other.
  return QStringLiteral("other");
}

// The match is exact and case-sensitive: "txt" gives Txt, but "TXT" gives Other.
EntryKind entryKindFromName(QStringView name) {
  for (const KindName &k : kKindNames)
    if (name == QStringView(k.name))
      return k.kind;
  return EntryKind::Other;
}

} // namespace parvel
