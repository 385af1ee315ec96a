// Library roots, the scan index, the search and the badges in the store.
#include "data/local/store/store_fixture.h"

#include "core/util/natural_order.h"
#include "data/local/store/sqlite_db.h"

using namespace parvel;
using namespace parvel::testing;
using namespace Qt::StringLiterals;

namespace {

// Splits the path at its last slash. "A" has none, so lastIndexOf gives -1, the parent is empty
// and sliced(0) is the whole path. The empty parent is what children(id, QString()) asks for.
ScanEntry dirEntry(const QString &rel) {
  const qsizetype slash = rel.lastIndexOf(u'/');
  return ScanEntry{
      rel, slash < 0 ? QString() : rel.left(slash), rel.sliced(slash + 1), true, EntryKind::Dir, 0, 0};
}

// "A/2.epub" gives parent "A", name "2.epub" and the kind that kindForFileName finds for that
// name. The default size 10 and time 1000 are also the defaults of the mappings in the badge test,
// so a file made and mapped with defaults counts as unchanged there.
ScanEntry fileEntry(const QString &rel, qint64 size = 10, qint64 mtime = 1000) {
  const qsizetype slash = rel.lastIndexOf(u'/');
  const QString name = rel.sliced(slash + 1);
  return ScanEntry{rel,  slash < 0 ? QString() : rel.left(slash), name, false, kindForFileName(name), size,
                   mtime};
}

// Keeps the order of the entries, so comparing the result with a list checks the sorting as well
// as the content.
QStringList names(const QList<ScanEntry> &entries) {
  QStringList out;
  for (const ScanEntry &e : entries)
    out.append(e.name);
  return out;
}

// Adds a look at the stored scan time as text, which the store itself only gives back as a parsed
// instant.
class IndexStoreTest : public StoreTest {
protected:
  // Gives nullopt both for a root that does not exist and for one that was never scanned. The
  // tests compare the texts with EXPECT_GT, so the stored form has to sort in time order.
  std::optional<QString> scanTime(qint64 id) {
    SqlStatement st = raw().prepare("SELECT last_scanned_at FROM library_roots WHERE id=?");
    st.bindAll({id});
    if (!st.next() || st.isNull(0))
      return std::nullopt;
    return st.text(0);
  }
};

// Follows two roots, a and b, through adding, renaming and removing; b is the control whose rows
// must outlive the removal of a.
TEST_F(IndexStoreTest, RootsAreAddedOnceAndRemovedWithTheirIndexAndMappings) {
  const qint64 a = store.addLibraryRoot(u"/books"_s);
  const qint64 b = store.addLibraryRoot(u"/comics"_s);
  SqlStatement st = raw().prepare("SELECT added_at FROM library_roots WHERE id=?");
  st.bindAll({a});
  ASSERT_TRUE(st.next());
  const QString added = st.text(0);
  // Lets go of the finished read before the store writes again; a SELECT left open would hold its
  // read transaction across the write.
  st = SqlStatement();
  // Adding a known path again must find the old row. Replacing the row would give another id and a
  // new added_at, and the index and mappings hang on that id.
  EXPECT_EQ(store.addLibraryRoot(u"/books"_s), a);
  st = raw().prepare("SELECT added_at FROM library_roots WHERE id=?");
  st.bindAll({a});
  ASSERT_TRUE(st.next());
  EXPECT_EQ(st.text(0), added);
  st = SqlStatement();
  EXPECT_EQ(store.libraryRoots(),
            (QList<LibraryRoot>{{a, u"/books"_s, std::nullopt}, {b, u"/comics"_s, std::nullopt}}));

  // The path column is unique, so a root cannot take the path of another one. The refused change
  // leaves b usable, as the rename after it shows.
  EXPECT_THROW(store.updateLibraryRootPath(b, u"/books"_s), SqlError);
  store.updateLibraryRootPath(b, u"/manga"_s);
  EXPECT_EQ(store.libraryRoots()[1].path, u"/manga"_s);

  store.applyScan(a, {fileEntry(u"1.txt"_s)});
  store.applyScan(b, {fileEntry(u"1.cbz"_s)});
  store.putFileMapping({.rootId = a, .relPath = u"1.txt"_s, .size = 10, .mtimeMs = 1000, .bookHash = kHashA});
  store.putFileMapping({.rootId = b, .relPath = u"1.cbz"_s, .size = 10, .mtimeMs = 1000, .bookHash = kHashB});
  // No root has the id -1, so this mapping is dropped without an error and the count below stays
  // at two.
  store.putFileMapping({.rootId = -1, .relPath = u"x.txt"_s, .bookHash = kHashC});
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_book_map"), 2);
  store.putBook(makeBook(kHashA));

  store.removeLibraryRoot(a);
  EXPECT_EQ(store.libraryRoots().size(), 1);
  // The literal 1 is the id of a: the first row of an AUTOINCREMENT table in a new database.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries WHERE root_id=1"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_book_map WHERE root_id=1"), 0);
  // One entry and one mapping are left, both of b, so the removal did not reach past its own root.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_book_map"), 1);
  EXPECT_TRUE(store.book(kHashA)); // books opened from the root stay
  // A new root never reuses the removed id.
  EXPECT_GT(store.addLibraryRoot(u"/books"_s), b);
}

TEST_F(IndexStoreTest, ApplyScanReplacesTheIndexWholeInOneTransaction) {
  const qint64 id = store.addLibraryRoot(u"/books"_s);
  const qint64 other = store.addLibraryRoot(u"/other"_s);
  // A row of another root, there to show that the scans of the first root leave it alone.
  store.applyScan(other, {fileEntry(u"keep.txt"_s)});
  const Instant before = Instant::now();
  // The size 77 and the negative time -5 have to come back unchanged; a time before 1970 is a
  // valid value.
  store.applyScan(id, {dirEntry(u"A"_s), fileEntry(u"A/1.txt"_s), fileEntry(u"A/2.epub"_s, 77, -5)});
  const QString firstTime = *scanTime(id);
  EXPECT_GE(*store.libraryRoots().first().lastScannedAt, before);
  // Whole entries are compared, not just names, so each stored column takes part.
  EXPECT_EQ(store.children(id, u"A"_s),
            (QList<ScanEntry>{fileEntry(u"A/1.txt"_s), fileEntry(u"A/2.epub"_s, 77, -5)}));
  EXPECT_EQ(store.children(id, QString()), QList<ScanEntry>{dirEntry(u"A"_s)});

  // A rescan replaces every row of the root and none of another root.
  store.applyScan(id, {fileEntry(u"B.txt"_s)});
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries WHERE root_id=1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries WHERE root_id=2"), 1);
  const QString secondTime = *scanTime(id);
  // The comparison is strict, so two scans in quick succession must still get different times.
  EXPECT_GT(secondTime, firstTime);

  // A failing insert (the same path twice) rolls everything back: the old
  // index and the old scan time stay.
  EXPECT_THROW(store.applyScan(id, {fileEntry(u"C.txt"_s), fileEntry(u"C.txt"_s)}), SqlError);
  // The first C.txt went in before the second one broke the key (root_id, rel_path). Seeing only
  // B.txt shows that both this insert and the clearing of the old rows were undone.
  EXPECT_EQ(names(store.children(id, QString())), QStringList{u"B.txt"_s});
  EXPECT_EQ(scanTime(id), secondTime);
  // A transaction left open after the failure would make the next BEGIN fail.
  EXPECT_FALSE(raw().inTransaction());

  // An empty scan empties the index and still records the scan.
  store.applyScan(id, {});
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries WHERE root_id=1"), 0);
  EXPECT_GT(*scanTime(id), secondTime);

  // A scan that finishes after its root was removed writes nothing.
  store.removeLibraryRoot(other);
  store.applyScan(other, {fileEntry(u"late.txt"_s)});
  // The first root was emptied by the scan above and the other was removed with its rows, so a
  // single row here could only be late.txt.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries"), 0);

  // Unknown kind names read as other.
  raw().execute(
      "INSERT INTO scan_entries(root_id,rel_path,parent_rel,name,kind) VALUES(1,'z.x','','z.x','pdf')");
  // The row was inserted by hand because an EntryKind cannot carry the name "pdf". The index was
  // empty before, so first() is that row.
  EXPECT_EQ(store.children(id, QString()).first().kind, EntryKind::Other);
}

TEST_F(IndexStoreTest, ChildrenListFoldersFirstInNaturalOrder) {
  const qint64 id = store.addLibraryRoot(u"/books"_s);
  store.applyScan(id,
                  {fileEntry(u"Vol 10.txt"_s), dirEntry(u"b10"_s), fileEntry(u"Vol 2.txt"_s),
                   dirEntry(u"b2"_s), fileEntry(u"a.txt"_s), dirEntry(u"B1"_s), fileEntry(u"b2/in.txt"_s)});
  // Plain text order would put "b10" before "b2" and "Vol 10" before "Vol 2". The nested in.txt is
  // missing because only direct children are listed.
  EXPECT_EQ(names(store.children(id, QString())),
            (QStringList{u"B1"_s, u"b2"_s, u"b10"_s, u"a.txt"_s, u"Vol 2.txt"_s, u"Vol 10.txt"_s}));
  EXPECT_EQ(names(store.children(id, u"b2"_s)), QStringList{u"in.txt"_s});
  EXPECT_TRUE(store.children(id, u"none"_s).isEmpty());
  EXPECT_TRUE(store.children(99, QString()).isEmpty());
}

TEST_F(IndexStoreTest, SearchTakesWildcardsLiterallyAndFoldsAsciiCaseOnly) {
  const qint64 a = store.addLibraryRoot(u"/a"_s);
  const qint64 b = store.addLibraryRoot(u"/b"_s);
  store.applyScan(a,
                  {fileEntry(u"100% done.txt"_s), fileEntry(u"1000 done.txt"_s), fileEntry(u"a_b.txt"_s),
                   fileEntry(u"axb.txt"_s), fileEntry(u"back\\slash.txt"_s), fileEntry(u"backxslash.txt"_s),
                   dirEntry(u"Done folder"_s), fileEntry(u"Ä Done.TXT"_s), fileEntry(u"ä done.txt"_s)});
  store.applyScan(b, {dirEntry(u"z"_s), fileEntry(u"z/ep 10 DONE.txt"_s), fileEntry(u"ep 2 done.txt"_s)});

  const auto hitNames = [&](const QString &q) {
    QStringList out;
    for (const ScanHit &h : store.searchEntries(q))
      out.append(h.entry.name);
    return out;
  };
  // Taken as a wildcard, "0%" would also find "1000 done.txt" and "ep 10 DONE.txt".
  EXPECT_EQ(hitNames(u"0%"_s), QStringList{u"100% done.txt"_s});
  // Taken as a wildcard, the underscore would also find "axb.txt".
  EXPECT_EQ(hitNames(u"a_b"_s), QStringList{u"a_b.txt"_s});
  EXPECT_EQ(hitNames(u"k\\s"_s), QStringList{u"back\\slash.txt"_s});
  // ASCII letters fold, "Ä" and "ä" do not; folders never match; ordered by name.
  EXPECT_EQ(hitNames(u"ä DONE"_s), QStringList{u"ä done.txt"_s});
  // The hits of both roots are merged into one natural order: 100 before 1000, and "ep 2" before
  // the nested "ep 10".
  EXPECT_EQ(hitNames(u"done"_s), (QStringList{u"100% done.txt"_s, u"1000 done.txt"_s, u"ep 2 done.txt"_s,
                                              u"ep 10 DONE.txt"_s, u"Ä Done.TXT"_s, u"ä done.txt"_s}));
  const QList<ScanHit> hits = store.searchEntries(u"ep "_s);
  ASSERT_EQ(hits.size(), 2);
  EXPECT_EQ(hits[0].rootId, b);
  EXPECT_EQ(hits[1].entry.parentRel, u"z"_s);
  EXPECT_TRUE(hitNames(u"nothing"_s).isEmpty());
}

TEST_F(IndexStoreTest, SearchReturnsAtMost300SortedAfterTheLimit) {
  const qint64 id = store.addLibraryRoot(u"/a"_s);
  QList<ScanEntry> entries;
  // Makes "0 dup.txt" to "349 dup.txt", 50 more than the limit lets through. Which 300 come back
  // is not checked, only that they are in strict natural order.
  for (int i = 0; i < 350; ++i)
    entries.append(fileEntry(u"dup.txt"_s.prepend(QString::number(i) + u' ')));
  store.applyScan(id, entries);
  const QList<ScanHit> hits = store.searchEntries(u"dup"_s);
  ASSERT_EQ(hits.size(), 300);
  for (qsizetype i = 1; i < hits.size(); ++i)
    EXPECT_LT(naturalCompare(hits[i - 1].entry.name, hits[i].entry.name), 0);

  // Same name in two folders: ties go by the parent.
  const qint64 other = store.addLibraryRoot(u"/b"_s);
  store.applyScan(other, {dirEntry(u"f10"_s), dirEntry(u"f2"_s), fileEntry(u"f10/same.txt"_s),
                          fileEntry(u"f2/same.txt"_s)});
  const QList<ScanHit> same = store.searchEntries(u"same"_s);
  ASSERT_EQ(same.size(), 2);
  // Natural order holds for the parents too: as plain text "f10" would come before "f2".
  EXPECT_EQ(same[0].entry.parentRel, u"f2"_s);
  EXPECT_EQ(same[1].entry.parentRel, u"f10"_s);
}

TEST_F(IndexStoreTest, BadgesShowProgressOfOpenedFilesAndWhetherTheyChanged) {
  const qint64 id = store.addLibraryRoot(u"/books"_s);
  store.applyScan(id, {fileEntry(u"read.txt"_s, 100, 5000), fileEntry(u"done.txt"_s),
                       fileEntry(u"resized.txt"_s, 99, 1000), fileEntry(u"touched.txt"_s, 10, 2000),
                       fileEntry(u"never.txt"_s), fileEntry(u"nobook.txt"_s), fileEntry(u"far.txt"_s),
                       fileEntry(u"comic.cbz"_s), dirEntry(u"sub"_s), fileEntry(u"sub/in.txt"_s)});
  // Records the size and time the file had when it was opened. A badge counts as changed when
  // either differs from the scan entry: resized.txt has 99 against 10, touched.txt has 2000
  // against 1000.
  const auto map = [&](const QString &rel, const QString &hash, qint64 size = 10, qint64 mtime = 1000) {
    store.putFileMapping({.rootId = id, .relPath = rel, .size = size, .mtimeMs = mtime, .bookHash = hash});
  };
  const QString hRead = QString(64, u'1'), hDone = QString(64, u'2'), hFar = QString(64, u'3'),
                hComic = QString(64, u'4'), hNoBook = QString(64, u'5');
  Book read = makeBook(hRead);
  // Offset 100 of 400 characters gives the 25.0 expected below.
  read.charCount = 400;
  store.putBook(read);
  store.putProgress(makeProgress(hRead, 100));
  map(u"read.txt"_s, hRead, 100, 5000);

  Book done = makeBook(hDone);
  // There are no characters to divide by and the offset is 0, yet the scroll ratio of 1.0 must
  // show as 100.
  done.charCount = 0;
  store.putBook(done);
  ReadingProgress finished = makeProgress(hDone, 0);
  finished.scrollRatio = 1.0;
  store.putProgress(finished);
  map(u"done.txt"_s, hDone);

  store.putBook(makeBook(hFar));
  store.putProgress(makeProgress(hFar, 5000)); // beyond the end
  map(u"far.txt"_s, hFar);
  // Both share the book of far.txt, so their badges differ from its badge only in the changed
  // flag.
  map(u"resized.txt"_s, hFar);
  map(u"touched.txt"_s, hFar);

  Book comic = makeBook(hComic);
  comic.type = BookKind::imageArchive;
  comic.charCount = 20;
  store.putBook(comic);
  ReadingProgress page = makeProgress(hComic, 0);
  // Page 10 of 20 would make 50 percent; the badge below expects 0.0 from the offset.
  page.pageIndex = 10;
  store.putProgress(page);
  map(u"comic.cbz"_s, hComic);

  map(u"nobook.txt"_s, hNoBook); // mapped, but neither book nor progress
  map(u"sub/in.txt"_s, hRead);

  const QHash<QString, FileBadge> badges = store.badgesFor(id, QString());
  EXPECT_EQ(badges.size(), 7);
  EXPECT_EQ(badges.value(u"read.txt"_s), (FileBadge{25.0, false}));
  EXPECT_EQ(badges.value(u"done.txt"_s), (FileBadge{100.0, false}));
  EXPECT_EQ(badges.value(u"far.txt"_s), (FileBadge{100.0, false}));
  EXPECT_EQ(badges.value(u"resized.txt"_s), (FileBadge{100.0, true}));
  EXPECT_EQ(badges.value(u"touched.txt"_s), (FileBadge{100.0, true}));
  EXPECT_EQ(badges.value(u"comic.cbz"_s), (FileBadge{0.0, false})); // the offset counts, not the page
  EXPECT_EQ(badges.value(u"nobook.txt"_s), (FileBadge{std::nullopt, false}));
  EXPECT_FALSE(badges.contains(u"never.txt"_s));
  // The keys are paths from the root, not bare names.
  EXPECT_EQ(store.badgesFor(id, u"sub"_s).keys(), QStringList{u"sub/in.txt"_s});
}

} // namespace
