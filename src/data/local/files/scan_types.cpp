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

struct ExtensionKind {
  const char16_t *ext;
  EntryKind kind;
};

constexpr std::array<ExtensionKind, 15> kExtensions{{
    {u"txt", EntryKind::Txt},
    {u"md", EntryKind::Txt},
    {u"markdown", EntryKind::Txt},
    {u"log", EntryKind::Txt},
    {u"text", EntryKind::Txt},
    {u"pdf", EntryKind::Txt},
    {u"zip", EntryKind::Archive},
    {u"cbz", EntryKind::Archive},
    {u"epub", EntryKind::Epub},
    {u"png", EntryKind::Image},
    {u"jpg", EntryKind::Image},
    {u"jpeg", EntryKind::Image},
    {u"webp", EntryKind::Image},
    {u"gif", EntryKind::Image},
    {u"bmp", EntryKind::Image},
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
  const QStringView ext = name.sliced(dot + 1);
  if (ext.isEmpty() || ext.size() > 8) // longer than any known extension
    return EntryKind::Other;
  const QString lower = text::lowerSimple(ext);
  for (const ExtensionKind &e : kExtensions)
    if (QStringView(lower) == QStringView(e.ext))
      return e.kind;
  return EntryKind::Other;
}

} // namespace parvel
