/*
 * Keeps the library's records in step with the files on disk: it tells what kind of book a path
 * is, saves file mappings, hands reading positions on to replaced books, picks download names and
 * moves the series pointer. The two inherit functions look for an older record, write its position
 * under the new book's hash, pass on the favourite mark and remove the old book's data last.
 * updateSeriesPointer() saves the pointer at once and spawns a coroutine for the counting, which
 * still uses the store after the call has returned.
 */
#include "application/library/book_records.h"

#include "application/async/spawn.h"
#include "core/i18n/tr.h"
#include "core/text/inherit_position.h"
#include "core/util/natural_order.h"
#include "core/util/path_policy.h"
#include "core/util/paths.h"
#include "data/local/files/library_scanner.h"
#include "data/local/files/tree_walk.h"
#include "data/local/formats/book_identity.h"
#include "data/local/store/local_store.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace parvel {

ChapterList chapterListOf(const TextIndex &index) {
  // Chapters past kMaxBookChapters are dropped from the end.
  const qsizetype n = std::min(index.chapters.size(), kMaxBookChapters);
  ChapterList out;
  out.reserve(n);
  for (qsizetype i = 0; i < n; ++i)
    out.append({index.chapters[i].offset, index.chapters[i].title});
  return out;
}

std::optional<BookKind> bookKindOfPath(const QString &path) {
  // Folders are judged by their content, never by their name, so a folder called "a.pdf" is not
  // taken for a PDF.
  if (QFileInfo(path).isDir()) {
    const BookKind kind = folderBookKind();
    if (bookFormat(kind).folder == FolderProbe::imageBelow && folderContainsImage(path))
      return kind;
    return std::nullopt;
  }
  return bookKindOfFileName(path);
}

bool folderContainsImage(const QString &folder) {
  bool found = false;
  // Ends at the first file whose name marks it as a page. This checks names only and opens no
  // image.
  walkTree(folder, kImageProbeEntries, [&](const TreeEntry &e) {
    if (!e.isFile())
      return WalkStep::Go;
    if (isPageFileName(e.name())) {
      found = true;
      return WalkStep::Stop;
    }
    return WalkStep::Go;
  });
  return found;
}

void putFileMapping(LocalStore &store, const QString &path, const QString &hash, std::optional<qint64> rootId,
                    const std::optional<QString> &relPath) {
  // The mapping is best effort: without a root, for a file that is gone, or when the store throws,
  // nothing is recorded and the caller is not told.
  if (!rootId)
    return;
  try {
    const QFileInfo info(path);
    if (!info.exists())
      return;
    FileMapping m;
    m.rootId = *rootId;
    m.relPath = relPath.value_or(QString());
    m.size = info.size();
    m.mtimeMs = info.lastModified().toMSecsSinceEpoch();
    m.bookHash = hash;
    store.putFileMapping(m);
  } catch (const std::exception &) {
  }
}

// Serves a book whose earlier version lay in the same folder under another path and has vanished.
// Until all the checks have passed nothing is written, so each nullopt leaves both records as they
// were.
std::optional<QString> inheritFromVanishedSibling(LocalStore &store, const Book &book,
                                                  const ChapterList &chapters) {
  if (chapters.isEmpty())
    return std::nullopt;

  // The first record of the same folder whose file is gone and that has a position.
  std::optional<Book> sibling;
  std::optional<ReadingProgress> siblingProgress;
  for (Book &b : store.booksWithProgressIn(paths::parent(book.localPath), book.hash)) {
    if (QFileInfo::exists(b.localPath))
      continue;
    if (std::optional<ReadingProgress> p = store.progress(b.hash)) {
      sibling = std::move(b);
      siblingProgress = std::move(p);
      break;
    }
  }
  if (!sibling)
    return std::nullopt;

  const ChapterList oldChapters = store.bookChapters(sibling->hash);
  if (oldChapters.isEmpty())
    return std::nullopt;

  // The two versions must share at least one episode number.
  QSet<double> oldNumbers, newNumbers;
  for (const ChapterEntry &c : oldChapters)
    if (const std::optional<double> n = episodeStartNumber(c.title))
      oldNumbers.insert(*n);
  for (const ChapterEntry &c : chapters)
    if (const std::optional<double> n = episodeStartNumber(c.title))
      newNumbers.insert(*n);
  // Versions with episodes 1 to 50 and 1 to 60 overlap and go on; 1 to 50 and 51 to 100 share none
  // and count as different books. Titles without a number add nothing to either set.
  if (oldNumbers.isEmpty() || !oldNumbers.intersects(newNumbers))
    return std::nullopt;

  const InheritResult r =
      inheritPosition(chapters, book.charCount, oldChapters, sibling->charCount, siblingProgress->charOffset);
  if (!r.episode)
    return std::nullopt;

  ReadingProgress p;
  p.bookHash = book.hash;
  p.charOffset = r.offset;
  p.deviceName = siblingProgress->deviceName;
  p.updatedAt = Instant::now();
  // The new position is saved before the old data is removed, so if this write throws, the old
  // record is still there to inherit from.
  store.putProgress(p);
  if (sibling->favorite)
    store.setFavorite(book.hash, true);
  store.removeBookDataLocal(sibling->hash);

  // An offset of 2500 in 10000 characters gives 25; an empty book gives 0 instead of a division by
  // zero.
  const qint64 overall =
      book.charCount < 1 ? 0 : qint64(std::llround(double(r.offset) / double(book.charCount) * 100.0));
  return trf(QStringLiteral("교체본 감지 — \"{episode}\" 화 내 {pct}% (전체 {overall}%)에서 이어봅니다"),
             {{QStringLiteral("episode"), *r.episode},
              {QStringLiteral("pct"), r.pct},
              {QStringLiteral("overall"), overall}});
}

// Serves a book whose file changed in place: same path and type, but a new hash. The old record is
// removed even when it has no page to hand on, and then there is no message.
std::optional<QString> inheritImageProgress(LocalStore &store, const Book &book,
                                            const QStringList &pageNames) {
  // Exact comparison: on this file system "Vol1.cbz" and "vol1.cbz" are two books.
  std::optional<Book> older;
  for (Book &b : store.allBooks())
    if (b.type == book.type && b.hash != book.hash && !b.localPath.isEmpty() &&
        paths::same(b.localPath, book.localPath)) {
      older = std::move(b);
      break;
    }
  if (!older)
    return std::nullopt;

  std::optional<QString> message;
  const std::optional<ReadingProgress> p = store.progress(older->hash);
  if (p && p->pageIndex && !pageNames.isEmpty()) {
    const qsizetype last = pageNames.size() - 1;
    // The page's name wins over its number, so pages inserted in front do not shift the reader. If
    // the name is gone the old index is held within the book: index 40 in a book of 30 pages gives
    // 29.
    qsizetype page = p->pageName ? pageNames.indexOf(*p->pageName) : -1;
    if (page < 0)
      page = std::clamp<qint64>(*p->pageIndex, 0, last);
    std::optional<double> ratio = p->scrollRatio;
    // A ratio of exactly 1.0 is carried only to the last page; on an earlier one it is cleared and
    // the page alone is kept.
    if (ratio && *ratio == 1.0 && page != last)
      ratio.reset();
    ReadingProgress carried;
    carried.bookHash = book.hash;
    carried.charOffset = 0;
    carried.pageIndex = page;
    carried.scrollRatio = ratio;
    carried.pageName = pageNames[page];
    carried.deviceName = p->deviceName;
    carried.updatedAt = Instant::now();
    store.putProgress(carried);
    message = trf(QStringLiteral("구성이 바뀌어 {n}쪽에서 이어봅니다"), {{QStringLiteral("n"), page + 1}});
  }
  // Stands outside the block above so that the favourite mark survives even without a saved
  // position. It has to come before the removal.
  if (older->favorite)
    store.setFavorite(book.hash, true);
  store.removeBookDataLocal(older->hash);
  return message;
}

std::optional<Book> bookKeptAtPath(LocalStore &store, BookKind kind, const QString &path) {
  if (!bookFormat(kind).findsByPath)
    return std::nullopt;
  return store.firstBookAtPath(path, kindsReadingAs(kind));
}

// A UTF-16 unit takes at most 3 bytes in UTF-8, so 80 of them fill at most 240 of the 255 bytes
// and leave 15 for the number and the ending.
QString downloadBaseName(const QString &title) {
  // Long enough for any title a person reads, short enough for the file
  // system's 255 bytes with the " (n)" and the ending added.
  constexpr qsizetype kMaxChars = 80;
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  QString name;
  name.reserve(qMin(title.size(), kMaxChars));
  for (qsizetype i = 0; i < title.size() && name.size() < kMaxChars; ++i) {
    const QChar c = title[i];
    // Both halves of a pair are added together, so the limit cannot split one: with 79 units in
    // the name the loop ends here.
    if (c.isHighSurrogate() && i + 1 < title.size()) {
      if (name.size() + 2 > kMaxChars)
        break;
      name += c;
      name += title[++i];
      continue;
    }
    // Control characters and single surrogates that get this far are dropped, while forbidden
    // characters are replaced: "a/b:c" gives "a_b_c".
    if (hasControlChars(QStringView(&c, 1)) || c.isSurrogate())
      continue;
    name += forbidden.contains(c) ? QChar(u'_') : c;
  }
  // "." and ".." name folders, so a name made of dots alone cannot be used for a file.
  bool onlyDots = true;
  for (const QChar c : std::as_const(name))
    if (c != u'.')
      onlyDots = false;
  if (onlyDots) // also the empty name
    return QStringLiteral("book");
  return name;
}

QString freeDownloadPath(const QString &folder, const QString &name, const QString &ending) {
  QString path = paths::join(folder, name + ending);
  // exists() follows links and is false for a broken one, so links are asked about separately to
  // count their names as taken. If "a.txt" is taken, "a (1).txt" is tried, then "a (2).txt".
  for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
    path = paths::join(folder, QStringLiteral("%1 (%2)%3").arg(name).arg(n).arg(ending));
  return path;
}

namespace {

// The strings are taken by value because the coroutine outlives the caller's references. The store
// is a bare pointer and has to live until the scan is done.
QCoro::Task<> countSeriesUnits(LocalStore *store, qint64 seriesId, QString folder, QString path) {
  try {
    QCoro::Task<QStringList> scanning = scanSeriesUnits(folder);
    const QStringList units = co_await std::move(scanning);
    qint64 index = 0;
    // If the path is not among the scanned units, the index stays 0.
    for (qsizetype i = 0; i < units.size(); ++i) {
      if (path_policy::pathsEqual(units[i], path)) {
        index = i;
        break;
      }
    }
    store->updateSeriesState(seriesId, {.unitCount = units.size(), .lastUnitIndex = index});
  } catch (const std::exception &) {
    // The pointer set before the scan stays; count and index stay as they were.
  }
}

} // namespace

void updateSeriesPointer(LocalStore &store, const QString &path, const QString &hash) {
  const std::optional<SeriesInfo> series = store.seriesContainingPath(path);
  // dirPath is dereferenced below without a check of its own and relies on linked() here.
  if (!series || !series->linked())
    return;
  // Saved before the scan starts, so the pointer is right even if the counting fails. section()
  // keeps what follows the last backslash: "x\b.txt" gives "b.txt".
  store.updateSeriesState(series->id, {.lastUnitPath = path,
                                       .lastUnitName = QString(paths::fileName(path)).section(u'\\', -1),
                                       .lastUnitHash = hash});
  spawn(countSeriesUnits(&store, series->id, *series->dirPath, path));
}

QCoro::Task<std::optional<QString>> bookIdentityOfPath(QString path) {
  return bookHashForPath(std::move(path));
}

} // namespace parvel
