// The EPUB package readers over arbitrary text. A resolved href is a plain
// archive path: no leading "/" and no ".." segment. It may climb above the
// package folder (an href like "../.." lands on the archive root), so the
// check does not ask for the base folder as a prefix.
#include "core/epub/epub_package.h"
#include "core/util/errors.h"

#include <cstdint>
#include <cstdlib>

using namespace parvel;

namespace {
void checkResolved(const QString &href) {
  try {
    const QString path = resolveHref(u"OEBPS/Text", href);
    if (path.startsWith(u'/') || path.split(u'/').contains(u".."))
      std::abort();
  } catch (const FormatError &) {
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
  if (const auto opf = containerOpfPath(text))
    checkResolved(*opf);
  const EpubPackage pkg = parseOpf(text);
  for (const QString &href : pkg.spine)
    checkResolved(href);
  for (const EpubPackage::Page &page : pkg.pages)
    checkResolved(page.href);
  for (const QString &href : pkg.manifest)
    checkResolved(href);
  for (const auto &href : {pkg.ncxHref, pkg.navHref, pkg.coverHref})
    if (href)
      checkResolved(*href);
  for (const TocLink &l : parseNcxToc(text) + parseNavToc(text)) {
    if (l.title.isEmpty() || l.href.isEmpty())
      std::abort();
    checkResolved(l.href);
  }
  try {
    for (const QString &uri : encryptedUris(text))
      if (uri != uri.toLower())
        std::abort();
  } catch (const FormatError &) {
  }
  const QString decoded = decodeEntities(text);
  if (decoded.size() > text.size())
    std::abort();
  markupText(text);
  return 0;
}
