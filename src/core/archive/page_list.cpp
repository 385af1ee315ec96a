#include "core/archive/page_list.h"

#include <openssl/evp.h>

#include <algorithm>

namespace parvel {

namespace {

// Natural name order: digit runs compare by value, ASCII letters without
// case, ties broken by the plain text so the order is total.
// Local stand-in for the shared natural order; to be replaced by it.
int compareDigitRuns(QStringView a, QStringView b) {
  auto skipZeros = [](QStringView r) {
    qsizetype i = 0;
    while (i + 1 < r.size() && r[i] == u'0')
      ++i;
    return i;
  };
  const qsizetype za = skipZeros(a), zb = skipZeros(b);
  const qsizetype la = a.size() - za, lb = b.size() - zb;
  if (la != lb)
    return la < lb ? -1 : 1;
  for (qsizetype i = 0; i < la; ++i)
    if (a[za + i] != b[zb + i])
      return a[za + i].unicode() < b[zb + i].unicode() ? -1 : 1;
  if (za != zb)
    return za < zb ? -1 : 1;
  return 0;
}

bool isDigit(QChar c) {
  return c.unicode() >= u'0' && c.unicode() <= u'9';
}

char16_t foldAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

int pageNameOrder(QStringView a, QStringView b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = isDigit(a[i]), db = isDigit(b[j]);
    if (da && db) {
      qsizetype ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie]))
        ++ie;
      while (je < b.size() && isDigit(b[je]))
        ++je;
      if (const int c = compareDigitRuns(a.sliced(i, ie - i), b.sliced(j, je - j)))
        return c;
      i = ie;
      j = je;
      continue;
    }
    if (da != db)
      return da ? -1 : 1;
    const char16_t ca = foldAscii(a[i].unicode()), cb = foldAscii(b[j].unicode());
    if (ca != cb)
      return int(ca) - int(cb);
    ++i;
    ++j;
  }
  const qsizetype ra = a.size() - i, rb = b.size() - j;
  if (ra != rb)
    return ra < rb ? -1 : 1;
  return a.compare(b);
}

struct Split {
  QStringView folder;
  QStringView file;
};

Split splitName(QStringView name) {
  const qsizetype slash = name.lastIndexOf(u'/');
  if (slash < 0)
    return {QStringView(), name};
  return {name.left(slash), name.mid(slash + 1)};
}

template <class T, class NameOf> QList<T> orderPages(QList<T> pages, NameOf nameOf) {
  std::stable_sort(pages.begin(), pages.end(), [&](const T &x, const T &y) {
    const Split a = splitName(nameOf(x)), b = splitName(nameOf(y));
    if (const int c = pageNameOrder(a.folder, b.folder))
      return c < 0;
    return pageNameOrder(a.file, b.file) < 0;
  });
  return pages;
}

QString sha256Hex(const QByteArray &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &len, EVP_sha256(), nullptr);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(len)).toHex());
}

QString hashOfLines(QStringList lines) {
  std::sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
  return sha256Hex(lines.join(u'\n').toUtf8());
}

} // namespace

bool isImageName(QStringView name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0)
    return false;
  const QString ext = name.mid(dot).toString().toLower();
  for (const char16_t *known : {u".png", u".jpg", u".jpeg", u".webp", u".gif", u".bmp"})
    if (ext == QStringView(known))
      return true;
  return false;
}

QList<ZipEntryInfo> buildPageList(const QList<ZipEntryInfo> &entries) {
  QList<ZipEntryInfo> pages;
  for (const ZipEntryInfo &e : entries) {
    if (e.name.endsWith(u'/') || !isImageName(e.name))
      continue;
    const Split s = splitName(e.name);
    if (s.file.startsWith(u'.'))
      continue;
    if (s.folder == u"__MACOSX" || s.folder.startsWith(u"__MACOSX/"))
      continue;
    pages.append(e);
  }
  return orderPages(std::move(pages), [](const ZipEntryInfo &e) { return QStringView(e.name); });
}

QStringList buildFolderPageList(const QStringList &relativePaths) {
  QStringList pages;
  for (const QString &path : relativePaths) {
    if (!isImageName(path))
      continue;
    const Split s = splitName(path);
    if (s.file.startsWith(u'.'))
      continue;
    bool hidden = false;
    for (QStringView part : s.folder.split(u'/'))
      hidden = hidden || part.startsWith(u'.');
    if (!hidden)
      pages.append(path);
  }
  return orderPages(std::move(pages), [](const QString &p) { return QStringView(p); });
}

QString archiveContentHash(const QList<ZipEntryInfo> &entries) {
  QStringList lines;
  lines.reserve(entries.size());
  for (const ZipEntryInfo &e : entries) {
    if (e.name.endsWith(u'/'))
      continue;
    lines.append(e.name + QChar(0) + QString::number(e.crc32) + QChar(0) + QString::number(e.size));
  }
  return hashOfLines(std::move(lines));
}

QString folderContentHash(const QList<FolderPage> &pages) {
  QStringList lines;
  lines.reserve(pages.size());
  for (const FolderPage &p : pages)
    lines.append(p.relativePath + u' ' + QString::number(p.size));
  return hashOfLines(std::move(lines));
}

} // namespace parvel
