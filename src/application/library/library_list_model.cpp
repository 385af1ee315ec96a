/*
 * Lays out the books tab as one flat list: a head of series, continue-card and label rows, then
 * the books, whose row is their index plus the head's length. reset() rebuilds the head and drops
 * the cached texts; data() finds the row's kind first and goes through infoFor() for a book's
 * store-backed values. The free functions compose the subtitles and filter book and series lists.
 * The caches are filled from const methods without a lock, so reads and resets belong on one
 * thread.
 */
#include "application/library/library_list_model.h"

#include "application/library/book_opens_as.h"
#include "application/library/library_format.h"
#include "core/i18n/tr.h"
#include "core/util/formatters.h"
#include "data/local/store/local_store.h"

namespace parvel {

namespace {

// Two parts of a row, set apart as the UI language sets them apart (the
// Japanese texts use "・" with no spaces). Joined by hand, not by trf: a
// part is the user's text and may hold a placeholder's name.
QString joined(const QString &a, const QString &b) {
  // Taking both placeholders out of the translated pattern leaves just what stands between them.
  QString separator = parvel::tr(QStringLiteral("{a} · {b}"));
  separator.remove(QStringLiteral("{a}")).remove(QStringLiteral("{b}"));
  return a + separator + b;
}

QString pctText(double pct) {
  return QString::number(pct, 'f', 1) + u'%';
}

QString lastReadPart(const ReadingProgress &p, const QDateTime &now) {
  const QString when = formatLastRead(p.updatedAt, now);
  return p.deviceName.isEmpty() ? when : joined(when, p.deviceName);
}

QString pagePart(qint64 n, qint64 total) {
  return trf(QStringLiteral(" ({n}/{total}쪽)"),
             {{QStringLiteral("n"), n}, {QStringLiteral("total"), total}});
}

} // namespace

QString bookRowSubtitle(const Book &book, const std::optional<ReadingProgress> &progress, double pct,
                        const std::optional<PageCacheEntry> &pageCache, const QDateTime &now) {
  // A book with no local file gets this one text; its percentage and progress are left out.
  if (book.localPath.isEmpty())
    return parvel::tr(QStringLiteral("클라우드에 있음 — 받기는 다음 단계 지원"));
  QString page;
  QString detail;
  if (book.isImageBook()) {
    // pageIndex counts from 0, and an image book has its page count in charCount: index 44 of 120
    // reads (45/120쪽).
    if (progress && progress->pageIndex)
      page = pagePart(*progress->pageIndex + 1, book.charCount);
    const QString kind = parvel::tr(bookFormat(book.type).kindName.toString());
    detail = trf(QStringLiteral("{total}쪽 · {kind}"),
                 {{QStringLiteral("total"), book.charCount}, {QStringLiteral("kind"), kind}});
  } else {
    if (pageCache)
      page = pagePart(pageCache->page, pageCache->total);
    if (bookFormat(book.type).readsAs == BookKind::pdf && book.charCount < 1) {
      // Read only as pages, its text was never taken out: what it has is
      // pages, counted by the viewer.
      if (pageCache && pageCache->total >= 1)
        detail = trf(QStringLiteral("{total}쪽 · {kind}"),
                     {{QStringLiteral("total"), pageCache->total}, {QStringLiteral("kind"), book.encoding}});
      else
        detail = book.encoding;
    } else {
      detail = trf(QStringLiteral("{n}자 · {enc}"), {{QStringLiteral("n"), formatCount(book.charCount)},
                                                     {QStringLiteral("enc"), book.encoding}});
    }
    if (book.author && !book.author->isEmpty())
      detail = joined(*book.author, detail);
  }
  QString last;
  if (progress)
    last =
        u'\n' + trf(QStringLiteral("{when} 읽음"), {{QStringLiteral("when"), lastReadPart(*progress, now)}});
  // The page part brings its own leading space or is empty, so 37.5 percent at page 45 of 120
  // begins "37.5% (45/120쪽)", and the separator follows.
  return joined(pctText(pct) + page, detail) + last;
}

QString seriesRowSubtitle(const SeriesInfo &s) {
  std::optional<QString> last;
  // The path wins over the stored name. When both are missing or empty, last stays unset and the
  // texts below leave the last unit out.
  if (s.lastUnitPath && !s.lastUnitPath->isEmpty())
    last = folderTitle(*s.lastUnitPath);
  else if (s.lastUnitName && !s.lastUnitName->isEmpty())
    last = s.lastUnitName;
  if (s.linked()) {
    // Dereferencing dirPath relies on linked() being true only when a path is set.
    if (s.unitCount < 1)
      return *s.dirPath;
    if (!last)
      return trf(QStringLiteral("전체 {total}화 · 아직 읽지 않음"), {{QStringLiteral("total"), s.unitCount}});
    // lastUnitIndex counts from 0, so index 2 is shown as unit 3.
    return trf(QStringLiteral("전체 {total}화 중 {n}화 · {last}"),
               {{QStringLiteral("total"), s.unitCount},
                {QStringLiteral("n"), s.lastUnitIndex + 1},
                {QStringLiteral("last"), *last}});
  }
  if (!last)
    return parvel::tr(QStringLiteral("이 기기에 폴더 없음 — ⋮에서 폴더 연결"));
  return trf(QStringLiteral("이 기기에 폴더 없음 · 마지막: {last} — ⋮에서 폴더 연결"),
             {{QStringLiteral("last"), *last}});
}

QString continueCardSubtitle(double pct, const std::optional<ReadingProgress> &progress,
                             const QDateTime &now) {
  const QString s = pctText(pct);
  return progress ? joined(s, lastReadPart(*progress, now)) : s;
}

QList<Book> filterBooks(const QList<Book> &books, const QString &query) {
  const QString q = query.trimmed();
  if (q.isEmpty())
    return books;
  QList<Book> out;
  for (const Book &b : books)
    if (b.title.contains(q, Qt::CaseInsensitive) || (b.author && b.author->contains(q, Qt::CaseInsensitive)))
      out.append(b);
  return out;
}

QList<SeriesInfo> filterSeries(const QList<SeriesInfo> &series, const QString &query) {
  const QString q = query.trimmed();
  if (q.isEmpty())
    return series;
  QList<SeriesInfo> out;
  for (const SeriesInfo &s : series)
    if (s.title.contains(q, Qt::CaseInsensitive))
      out.append(s);
  return out;
}

QString folderTitle(const QString &path) {
  QString p = path;
  // Trailing slashes go first, or "/a/b/" would give an empty title; the size test keeps a lone
  // "/" from being chopped away.
  while (p.size() > 1 && p.endsWith(u'/'))
    p.chop(1);
  const qsizetype cut = p.lastIndexOf(u'/');
  return cut < 0 ? p : p.mid(cut + 1);
}

LibraryListModel::LibraryListModel(LocalStore &store, QObject *parent)
    : QAbstractListModel(parent), store_(store) {}

void LibraryListModel::reset(QList<SeriesInfo> series, std::optional<Book> lastRead, QList<Book> books) {
  beginResetModel();
  series_ = std::move(series);
  lastRead_ = std::move(lastRead);
  books_ = std::move(books);
  head_.clear();
  // With two series and a last-read book the head is label, series, series, divider, card, label:
  // six rows, so the first book is row 6. seriesAt(), rowOfSeries() and data() count on the series
  // starting at row 1.
  if (!series_.isEmpty()) {
    head_.append(Kind::seriesLabel);
    for (qsizetype i = 0; i < series_.size(); ++i)
      head_.append(Kind::series);
    head_.append(Kind::divider);
  }
  if (lastRead_)
    head_.append(Kind::continueCard);
  head_.append(Kind::historyLabel);
  // The cache is keyed by position in books_, so entries kept across a reset would describe other
  // books.
  cache_.clear();
  continueSubtitle_.reset();
  // One clock reading serves the subtitles until the next reset, so rows read at different moments
  // are worded against the same time.
  now_ = QDateTime::currentDateTime();
  endResetModel();
}

void LibraryListModel::setSelection(bool selectMode, const QSet<QString> &selected) {
  // reset() leaves the selection alone; being held by hash, it follows the books to their new
  // rows.
  selectMode_ = selectMode;
  selected_ = selected;
  // Without books the range would start one row after its own end.
  if (!books_.isEmpty())
    emit dataChanged(index(firstBookRow()), index(rowCount() - 1), {SelectedRole, SelectModeRole});
}

int LibraryListModel::rowCount(const QModelIndex &parent) const {
  // A flat list has no children, so a valid parent reports zero rows, as Qt expects of list
  // models.
  return parent.isValid() ? 0 : int(head_.size() + books_.size());
}

LibraryListModel::Kind LibraryListModel::kindAt(int row) const {
  // There is no range check: a row past the last book also reports book, so callers test the row
  // themselves.
  return row < firstBookRow() ? head_.at(row) : Kind::book;
}

std::optional<Book> LibraryListModel::bookAt(int row) const {
  if (row < 0 || row >= rowCount())
    return std::nullopt;
  if (row >= firstBookRow())
    return books_.at(row - firstBookRow());
  if (head_.at(row) == Kind::continueCard)
    return lastRead_;
  return std::nullopt;
}

std::optional<SeriesInfo> LibraryListModel::seriesAt(int row) const {
  // The order of the tests matters: head_.at() is reached only with a row inside the head.
  if (row < 1 || row >= firstBookRow() || head_.at(row) != Kind::series)
    return std::nullopt;
  return series_.at(row - 1);
}

int LibraryListModel::rowOfBook(const QString &hash) const {
  for (qsizetype i = 0; i < books_.size(); ++i)
    if (books_[i].hash == hash)
      return int(firstBookRow() + i);
  return -1;
}

int LibraryListModel::rowOfSeries(qint64 id) const {
  for (qsizetype i = 0; i < series_.size(); ++i)
    if (series_[i].id == id)
      return int(1 + i);
  return -1;
}

const LibraryListModel::BookInfo &LibraryListModel::infoFor(int bookIndex) const {
  // The result is a reference into the hash, good only until the next insert or clear.
  auto it = cache_.constFind(bookIndex);
  if (it != cache_.constEnd())
    return *it;
  const Book &b = books_.at(bookIndex);
  BookInfo info;
  std::optional<ReadingProgress> progress;
  std::optional<PageCacheEntry> page;
  // A failing read leaves the row with what it can show.
  try {
    // The order decides what survives a failure: if progress() throws, the percentage already read
    // is kept. The row is cached either way, so it is not read again before the next reset.
    info.pct = libraryProgressPct(store_, b);
    progress = store_.progress(b.hash);
    // bookRowSubtitle() takes an image book's page from its progress and gives a book without a
    // file one fixed text, so neither needs the page cache.
    if (!b.isImageBook() && !b.localPath.isEmpty())
      page = store_.pageCache(b.hash);
  } catch (const std::exception &) {
  }
  info.subtitle = bookRowSubtitle(b, progress, info.pct, page, now_);
  if (b.localPath.isEmpty()) {
    info.leading = RowLeading::cloud;
  } else {
    switch (bookFormat(b.type).listMark) {
    case BookListMark::cover:
      // Without a cover file the mark stays at its default, RowLeading::book.
      if (const std::optional<QString> cover = store_.coverFile(b.hash)) {
        info.leading = RowLeading::cover;
        info.cover = *cover;
      }
      break;
    case BookListMark::pdf:
      info.leading = RowLeading::pdf;
      break;
    case BookListMark::pictures:
      info.leading = RowLeading::photos;
      break;
    case BookListMark::none:
      break;
    }
  }
  return *cache_.insert(bookIndex, std::move(info));
}

QVariant LibraryListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const int row = index.row();
  const Kind kind = kindAt(row);
  if (role == KindRole)
    return int(kind);
  switch (kind) {
  case Kind::seriesLabel:
    return role == Qt::DisplayRole ? QVariant(parvel::tr(QStringLiteral("시리즈"))) : QVariant();
  case Kind::historyLabel:
    return role == Qt::DisplayRole ? QVariant(parvel::tr(QStringLiteral("읽은 기록"))) : QVariant();
  case Kind::divider:
    return {};
  case Kind::series: {
    const SeriesInfo &s = series_.at(row - 1);
    switch (role) {
    case Qt::DisplayRole:
      return s.title;
    case SubtitleRole:
      return seriesRowSubtitle(s);
    case LeadingRole:
      return int(s.linked() ? RowLeading::seriesLinked : RowLeading::seriesUnlinked);
    default:
      return {};
    }
  }
  case Kind::continueCard: {
    // reset() adds a continue card only when lastRead_ holds a book; this dereference rests on
    // that.
    const Book &b = *lastRead_;
    switch (role) {
    case Qt::DisplayRole:
      return trf(QStringLiteral("이어읽기 — {title}"), {{QStringLiteral("title"), b.title}});
    case SubtitleRole:
      // Worked out once per reset and kept. A failed read is kept too: "0.0%" when the percentage
      // failed, the percentage alone when only the progress did.
      if (!continueSubtitle_) {
        double pct = 0;
        std::optional<ReadingProgress> p;
        try {
          pct = libraryProgressPct(store_, b);
          p = store_.progress(b.hash);
        } catch (const std::exception &) {
        }
        continueSubtitle_ = continueCardSubtitle(pct, p, now_);
      }
      return *continueSubtitle_;
    case LeadingRole:
      return int(RowLeading::play);
    case HashRole:
      return b.hash;
    default:
      return {};
    }
  }
  case Kind::book:
    break;
  }
  const int bi = row - firstBookRow();
  const Book &b = books_.at(bi);
  switch (role) {
  case Qt::DisplayRole:
    return b.title;
  case HashRole:
    return b.hash;
  case FavoriteRole:
    return b.favorite;
  case SelectedRole:
    return selected_.contains(b.hash);
  case SelectModeRole:
    return selectMode_;
  case SubtitleRole:
    return infoFor(bi).subtitle;
  case PctRole:
    return infoFor(bi).pct;
  case LeadingRole:
    return int(infoFor(bi).leading);
  case CoverPathRole:
    return infoFor(bi).cover;
  default:
    return {};
  }
}

} // namespace parvel
