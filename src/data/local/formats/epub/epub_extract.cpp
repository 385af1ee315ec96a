#include "data/local/formats/epub/epub_extract.h"

#include "core/async/await_job.h"
#include "core/epub/epub_package.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/book_hash.h"
#include "core/util/file_open.h"
#include "core/util/paths.h"
#include "core/util/sha256.h"
#include "data/local/files/file_ops.h"
#include "data/local/formats/epub/epub_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace parvel {

namespace {

constexpr qint64 kMarkerCap = 4096;

// What the marker remembers of the package it was unpacked from: the file's
// length and a digest of its directory (names, methods, sizes and CRCs), so
// another package of the same text is unpacked afresh while a copy of the
// same file is not.
QJsonObject sourceOf(const QString &path, const EpubArchive &epub) {
  Sha256 h;
  for (const ZipEntryInfo &e : epub.entries()) {
    h.add(e.name.toUtf8());
    h.add(QByteArray::number(e.method) + ':' + QByteArray::number(e.crc32) + ':' +
          QByteArray::number(e.compressedSize) + ':' + QByteArray::number(e.size) + '\n');
  }
  QJsonObject o;
  o.insert(QStringLiteral("size"), QString::number(QFileInfo(path).size()));
  o.insert(QStringLiteral("entries"), h.hexDigest());
  return o;
}

bool markerMatches(const QString &markerPath, const QJsonObject &source) {
  QFile f;
  if (!openRegularFile(f, markerPath) || f.size() > kMarkerCap)
    return false;
  const QJsonObject marker = QJsonDocument::fromJson(f.readAll()).object();
  return marker.value(QStringLiteral("source")).toObject() == source;
}

void writeFileAtomically(const QString &target, const QByteArray &bytes) {
  QSaveFile out(target);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
    throw AppError(QStringLiteral("%1: %2").arg(target, out.errorString()));
}

// Where an entry is unpacked; none for folders and for names that could
// leave the book's folder (any "..", a leading "/", control characters, a
// path through a link).
std::optional<QString> unpackTarget(const QString &folder, const ZipEntryInfo &entry) {
  if (entry.isFolder() || entry.name.contains(QStringLiteral("..")) || entry.name.startsWith(u'/'))
    return std::nullopt;
  return safeJoin(folder, entry.name);
}

// Every entry streamed into its file, so memory stays at one chunk; the
// declared sizes together are refused above the cap before anything is
// written. The folder is a fresh one that nothing trusts until it is renamed
// into place, so a plain write per file is enough.
void unpack(const EpubArchive &epub, const QString &folder) {
  quint64 total = 0;
  for (const ZipEntryInfo &entry : epub.entries()) {
    if (!unpackTarget(folder, entry))
      continue;
    total += std::min(entry.size, kEpubUnpackTotalCap + 1);
    if (total > kEpubUnpackTotalCap)
      throw FormatError(tr(QStringLiteral("epub 이 너무 커서 풀 수 없습니다")));
  }
  QString madeParent;
  for (const ZipEntryInfo &entry : epub.entries()) {
    const std::optional<QString> target = unpackTarget(folder, entry);
    if (!target)
      continue;
    const QString parent = paths::parent(*target);
    if (parent != madeParent) {
      if (!QDir().mkpath(parent))
        throw AppError(QStringLiteral("%1: cannot create the folder").arg(parent));
      madeParent = parent;
    }
    QFile out(*target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
      throw AppError(QStringLiteral("%1: %2").arg(*target, out.errorString()));
    epub.stream(entry, [&](QByteArrayView chunk) {
      if (out.write(chunk.data(), chunk.size()) != chunk.size())
        throw AppError(QStringLiteral("%1: %2").arg(*target, out.errorString()));
    });
    out.close();
    if (out.error() != QFileDevice::NoError)
      throw AppError(QStringLiteral("%1: %2").arg(*target, out.errorString()));
  }
}

// The page that shows a picture of the spine (a comic page, an SVG page) as
// a document of its own. Pages live in a folder whose name holds "..", which
// no archive entry can be unpacked to.
QString picturePagePath(const QString &folder, qsizetype entryIndex) {
  return folder + QStringLiteral("/..pages/") + QString::number(entryIndex) + QStringLiteral(".xhtml");
}

QByteArray picturePage(const QString &entryName) {
  // Percent-encoded segments hold no character that needs escaping in markup.
  QByteArray src = "..";
  for (const QString &segment : entryName.split(u'/'))
    src += '/' + QUrl::toPercentEncoding(segment);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/><title></title>"
         "<style>html,body{margin:0;padding:0;background:#fff}"
         "img{display:block;margin:0 auto;max-width:100%;height:auto}</style></head>"
         "<body><img alt=\"\" src=\"" +
         src + "\"/></body></html>\n";
}

void writePicturePages(const EpubArchive &epub, const EpubPackage &pkg, const QString &packageFolder,
                       const QString &folder) {
  for (const EpubPackage::Page &page : pkg.pages) {
    if (!page.picture)
      continue;
    const std::optional<QString> doc = tryResolveHref(packageFolder, page.href);
    const ZipEntryInfo *entry = doc ? epub.find(*doc) : nullptr;
    if (!entry || !unpackTarget(folder, *entry))
      continue;
    const QString target = picturePagePath(folder, entry - epub.entries().constData());
    if (!QDir().mkpath(paths::parent(target)))
      throw AppError(QStringLiteral("%1: cannot create the folder").arg(target));
    QFile out(target);
    const QByteArray bytes = picturePage(entry->name);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
      throw AppError(QStringLiteral("%1: %2").arg(target, out.errorString()));
  }
}

// Unpacks into a fresh folder beside the book's and renames it into place
// once complete with its marker: a failure (a damaged entry, a full disk, a
// name the file system refuses) leaves no part of a folder behind.
void unpackIntoPlace(const EpubArchive &epub, const EpubPackage &pkg, const QString &packageFolder,
                     const QString &folder, const QJsonObject &source) {
  const QString parent = paths::parent(folder);
  if (!QDir().mkpath(parent))
    throw AppError(QStringLiteral("%1: cannot create the folder").arg(parent));
  QTemporaryDir fresh(folder + QStringLiteral(".part-XXXXXX"));
  if (!fresh.isValid())
    throw AppError(QStringLiteral("%1: %2").arg(folder, fresh.errorString()));
  const QString staging = fresh.path();
  unpack(epub, staging);
  writePicturePages(epub, pkg, packageFolder, staging);
  QJsonObject done;
  done.insert(QStringLiteral("completed"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
  done.insert(QStringLiteral("source"), source);
  writeFileAtomically(staging + u'/' + QString::fromUtf16(kEpubDoneMarker),
                      QJsonDocument(done).toJson(QJsonDocument::Compact));

  // The folder unpacked before (another package, an interrupted run) goes;
  // a link in its place is removed as a link.
  const QFileInfo old(folder);
  if (old.isSymLink() || (old.exists() && !old.isDir())) {
    if (!QFile::remove(folder))
      throw AppError(QStringLiteral("%1: cannot remove").arg(folder));
  } else if (old.exists() && !QDir(folder).removeRecursively()) {
    throw AppError(QStringLiteral("%1: cannot remove the earlier folder").arg(folder));
  }
  if (!QDir().rename(staging, folder))
    throw AppError(QStringLiteral("%1: cannot move the unpacked folder into place").arg(folder));
  fresh.setAutoRemove(false);
}

// The link's document resolved against the folder, its fragment kept as written.
QString joinLink(const QString &folder, const QString &link) {
  const qsizetype hash = link.indexOf(u'#');
  const QString doc = resolveHref(folder, hash >= 0 ? QStringView(link).left(hash) : QStringView(link));
  return hash >= 0 ? doc + link.mid(hash) : doc;
}

QList<QPair<QString, QString>> tocTargets(const EpubArchive &epub, const EpubPackage &pkg,
                                          const QString &packageFolder) noexcept {
  try {
    QString tocPath;
    QList<TocLink> links;
    if (pkg.navHref) {
      tocPath = resolveHref(packageFolder, *pkg.navHref);
      links = parseNavToc(epub.readText(tocPath));
    } else if (pkg.ncxHref) {
      tocPath = resolveHref(packageFolder, *pkg.ncxHref);
      links = parseNcxToc(epub.readText(tocPath));
    }
    const QString tocFolder = folderOf(tocPath);
    QList<QPair<QString, QString>> out;
    for (const TocLink &l : links)
      out.append({l.title, joinLink(tocFolder, l.href)});
    return out;
  } catch (...) {
    return {};
  }
}

} // namespace

namespace {

QString folderFor(const QString &cacheDir, const QString &bookHash, const QJsonObject &source) {
  Sha256 key;
  key.add(QJsonDocument(source).toJson(QJsonDocument::Compact));
  return cacheDir + QStringLiteral("/epub/") + bookHash + u'-' + key.hexDigest().left(16);
}

} // namespace

QString epubBookFolder(const QString &cacheDir, const QString &bookHash, const QString &path) {
  return folderFor(cacheDir, bookHash, sourceOf(path, EpubArchive(path)));
}

ExtractedEpub extractEpubSync(const QString &path, const QString &cacheDir, const QString &bookHash) {
  if (!isBookHash(bookHash))
    throw AppError(QStringLiteral("Not a book hash: %1").arg(bookHash));
  const EpubArchive epub(path);
  const QJsonObject source = sourceOf(path, epub);
  const QString folder = folderFor(cacheDir, bookHash, source);
  const QString marker = folder + u'/' + QString::fromUtf16(kEpubDoneMarker);

  if (!epub.contains(QStringLiteral("META-INF/container.xml")))
    throw FormatError(tr(QStringLiteral("epub 형식이 아닙니다 (container.xml 없음)")));
  const std::optional<QString> opf =
      containerOpfPath(epub.readText(QStringLiteral("META-INF/container.xml")));
  if (!opf)
    throw FormatError(tr(QStringLiteral("epub container.xml 에 OPF 경로가 없습니다")));
  const EpubPackage pkg = parseOpf(epub.readText(*opf));
  const QString packageFolder = folderOf(*opf);

  if (pkg.pages.isEmpty())
    throw FormatError(tr(QStringLiteral("epub spine 이 비어 있습니다")));

  if (!markerMatches(marker, source))
    unpackIntoPlace(epub, pkg, packageFolder, folder, source);
  // The folder named by the hash alone (as books were unpacked before) is
  // never read again.
  const QString byHashOnly = cacheDir + QStringLiteral("/epub/") + bookHash;
  if (QFileInfo(byHashOnly).isSymLink())
    QFile::remove(byHashOnly);
  else if (QFileInfo(byHashOnly).isDir())
    QDir(byHashOnly).removeRecursively();

  ExtractedEpub out;
  out.folder = folder;
  out.rightToLeft = pkg.rightToLeft;
  for (const ZipEntryInfo &entry : epub.entries())
    if (unpackTarget(folder, entry))
      out.files.append(entry.name);
  QHash<QString, int> spineIndex;
  QList<QPair<QStringList, int>> aliases;
  for (const EpubPackage::Page &page : pkg.pages) {
    const std::optional<QString> doc = tryResolveHref(packageFolder, page.href);
    const ZipEntryInfo *entry = doc ? epub.find(*doc) : nullptr;
    if (!entry)
      continue;
    // The file was written under the entry's own name, whatever the href's spelling.
    const std::optional<QString> file = unpackTarget(folder, *entry);
    if (!file)
      continue;
    spineIndex.insert(doc->toLower(), int(out.spineFiles.size()));
    aliases.append({page.chain, int(out.spineFiles.size())});
    out.spineFiles.append(page.picture ? picturePagePath(folder, entry - epub.entries().constData()) : *file);
    out.fixedLayout.append(page.fixedLayout);
  }
  // A link to another item of a place's fallback chain (the description of
  // a picture page) leads to that place, unless the item is a place itself.
  for (const auto &[chain, index] : std::as_const(aliases))
    for (const QString &href : chain)
      if (const std::optional<QString> other = tryResolveHref(packageFolder, href))
        if (!spineIndex.contains(other->toLower()))
          spineIndex.insert(other->toLower(), index);
  if (out.spineFiles.isEmpty())
    throw FormatError(tr(QStringLiteral("epub 본문 문서를 찾지 못했습니다")));

  for (const auto &[label, target] : tocTargets(epub, pkg, packageFolder)) {
    const qsizetype hash = target.indexOf(u'#');
    EpubTocEntry e;
    e.label = label;
    if (hash >= 0)
      e.fragment = target.mid(hash + 1);
    e.spine = spineIndex.value((hash >= 0 ? target.left(hash) : target).toLower(), -1);
    out.toc.append(e);
  }
  return out;
}

namespace {

// "<hash>-<16 hex>.part-XXXXXX" or "<hash>.part-XXXXXX": the names
// unpackIntoPlace's staging folders get (QTemporaryDir fills the X's with
// letters and digits).
bool isStagingName(QStringView name) {
  const auto hex = [](QStringView s) {
    return std::all_of(s.begin(), s.end(),
                       [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
  };
  if (name.size() < 64 || !hex(name.left(64)))
    return false;
  QStringView rest = name.mid(64);
  if (rest.startsWith(u'-')) {
    if (rest.size() < 17 || !hex(rest.mid(1, 16)))
      return false;
    rest = rest.mid(17);
  }
  if (!rest.startsWith(u".part-") || rest.size() != 12)
    return false;
  const QStringView tail = rest.mid(6);
  return std::all_of(tail.begin(), tail.end(),
                     [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 0x80; });
}

} // namespace

QStringList leftoverEpubUnpackings(const QString &cacheDir) {
  const QString epubDir = cacheDir + QStringLiteral("/epub");
  QStringList out;
  // Only in the application's own folders: a cache or epub folder that is a
  // link leads somewhere else, and nothing is removed there.
  if (QFileInfo(cacheDir).isSymLink() || QFileInfo(epubDir).isSymLink())
    return out;
  // A link named like a staging folder is skipped, never followed.
  const QFileInfoList entries = QDir(epubDir).entryInfoList(
      QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
  for (const QFileInfo &info : entries) {
    if (info.isSymLink() || !info.isDir() || !isStagingName(info.fileName()))
      continue;
    out.append(epubDir + u'/' + info.fileName());
  }
  return out;
}

int removeEpubUnpackingsSync(const QStringList &folders) {
  int removed = 0;
  for (const QString &folder : folders) {
    try {
      fileops::deletePathSync(folder);
      ++removed;
    } catch (const std::exception &e) {
      appLogf(QStringLiteral("unpacking left by a stopped run not removed: %1"), errorText(e));
    }
  }
  return removed;
}

QCoro::Task<ExtractedEpub> extractEpub(QString path, QString cacheDir, QString bookHash) {
  QFuture<ExtractedEpub> job = QtConcurrent::run(&extractEpubSync, path, cacheDir, bookHash);
  co_return co_await awaitJob(std::move(job));
}

} // namespace parvel
