/*
 * Takes paths apart and joins them as text, and asks the file system for canonical forms. safeJoin
 * uses both: it checks the relative name, resolves the root (or, failing that, takes its cleaned
 * absolute path), then looks at the parts on the way. It creates nothing.
 */
#include "core/util/paths.h"

#include "core/util/native_names.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace parvel {

namespace paths {

QString join(QStringView a, QStringView b) {
  if (a.isEmpty())
    return b.toString();
  if (b.isEmpty())
    return a.toString();
  const bool aSlash = a.endsWith(u'/');
  const bool bSlash = b.startsWith(u'/');
  QString out = a.toString();
  if (aSlash && bSlash)
    out.append(b.mid(1));
  else if (aSlash || bSlash)
    out.append(b);
  else
    out.append(u'/').append(b);
  return out;
}

QString parent(QStringView path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0)
    return {};
  // For "/a" the text before the slash is empty, so the root is named outright.
  if (slash == 0)
    return QStringLiteral("/");
  return path.left(slash).toString();
}

QString fileName(QStringView path) {
  // With no "/" lastIndexOf gives -1, and the added 1 makes the view start at 0.
  return path.mid(path.lastIndexOf(u'/') + 1).toString();
}

QString extension(QStringView path) {
  const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.lastIndexOf(u'.');
  // "a.tar.gz" gives ".gz"; ".profile" gives nothing, as its only dot comes first.
  return dot >= 1 ? name.mid(dot).toString() : QString();
}

bool same(QStringView a, QStringView b) {
  return a.compare(b, Qt::CaseSensitive) == 0;
}

} // namespace paths

std::optional<QString> resolvedPath(const QString &path) {
  // Given a null buffer, realpath allocates the result itself, so it has to be released with free.
  char *real = ::realpath(nativePath(path).constData(), nullptr);
  if (!real)
    return std::nullopt;
  QString out = fromNativePath(QByteArrayView(real, qsizetype(std::strlen(real))));
  std::free(real);
  return out;
}

bool hasControlChars(QStringView name) {
  for (QChar c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
      return true;
  }
  return false;
}

std::optional<QString> safeJoin(const QString &root, QStringView relative) {
  if (root.isEmpty() || relative.isEmpty() || relative.startsWith(u'/') || hasControlChars(relative))
    return std::nullopt;
  QStringList segments;
  for (QStringView seg : relative.split(u'/')) {
    if (seg.isEmpty() || seg == u".")
      continue;
    // Refused even where the path would stay inside, as in "a/../b".
    if (seg == u"..")
      return std::nullopt;
    segments.append(seg.toString());
  }
  // A name such as "./" has no segment left and would mean the root itself.
  if (segments.isEmpty())
    return std::nullopt;

  // The file system is asked by the exact bytes of each name (a name that
  // is not UTF-8 would reach another file through QFileInfo).
  QString base = resolvedPath(root).value_or(QDir::cleanPath(QFileInfo(root).absoluteFilePath()));
  if (base.isEmpty())
    return std::nullopt;
  if (base.endsWith(u'/') && base.size() > 1)
    base.chop(1);

  // Every part that exists already must be a real folder (or, for the last
  // one, a real file): writing through a link could land anywhere.
  QString path = base;
  for (qsizetype i = 0; i < segments.size(); ++i) {
    path = paths::join(path, segments[i]);
    struct stat st;
    // lstat looks at a link itself, where stat would follow it. A part that does not exist ends
    // the walk, since nothing can exist below it.
    if (::lstat(nativePath(path).constData(), &st) != 0)
      break;
    if (S_ISLNK(st.st_mode))
      return std::nullopt;
    if (i + 1 < segments.size() && !S_ISDIR(st.st_mode))
      return std::nullopt;
  }
  const QString target = paths::join(base, segments.join(u'/'));
  // Adding "/" to a root base would give "//", which no target starts with.
  const QString prefix = base == u"/" ? base : base + u'/';
  if (!target.startsWith(prefix))
    return std::nullopt;
  return target;
}

} // namespace parvel
