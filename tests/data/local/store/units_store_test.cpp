// Folder units and neighbours: from the scan index inside a root, from the disk
// for image folders and series folders, in episode or manual order.
#include "data/local/files/scan_tree.h"

#include "data/local/files/library_scanner.h"
#include "data/local/store/store_fixture.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace parvel;
using namespace parvel::testing;
using namespace Qt::StringLiterals;

namespace {

QStringList unitNames(const FolderUnits &u) {
  QStringList out;
  for (const FolderNeighbor &n : u.units)
    out.append(n.name);
  return out;
}

class UnitsTest : public StoreTest {
protected:
  // Adds the tree's root (or a folder of it) as a library root and scans it.
  qint64 addRoot(const QString &path) {
    const qint64 id = store.addLibraryRoot(path);
    store.applyScan(id, scanFolderSync(path));
    return id;
  }

  Tree t;
};

TEST_F(UnitsTest, TopLevelOfARootInEpisodeOrderThenInTheSavedOrder) {
  for (const char *name : {"10화.txt", "2화.txt", "1화.txt", "b.epub", "c.pdf", "x.cbz", "pic.jpg", "a.docx"})
    t.file(QString::fromUtf8(name));
  t.file(u"Folder/1.txt"_s);
  const qint64 id = addRoot(t.root());

  const QString book = t.path(u"2화.txt"_s);
  FolderUnits u = store.folderUnits(book);
  EXPECT_EQ(unitNames(u), (QStringList{u"1화.txt"_s, u"2화.txt"_s, u"10화.txt"_s, u"b.epub"_s, u"c.pdf"_s}));
  EXPECT_EQ(u.index, 1);
  EXPECT_EQ(u.units[1], (FolderNeighbor{book, u"2화.txt"_s, id, u"2화.txt"_s, std::nullopt}));

  // The order saved for the root's folder; names that are gone are ignored and
  // units missing from it follow in episode order.
  store.saveSeriesOrder(t.root(), {u"c.pdf"_s, u"gone.txt"_s, u"10화.txt"_s});
  EXPECT_EQ(store.seriesOrder(t.root()), (QStringList{u"c.pdf"_s, u"gone.txt"_s, u"10화.txt"_s}));
  u = store.folderUnits(book);
  EXPECT_EQ(unitNames(u), (QStringList{u"c.pdf"_s, u"10화.txt"_s, u"1화.txt"_s, u"2화.txt"_s, u"b.epub"_s}));
  EXPECT_EQ(u.index, 3);
  // The key is the folder as given: another case is another folder here.
  EXPECT_TRUE(store.seriesOrder(t.root().toUpper()).isEmpty());

  const FolderNeighbors mid = store.folderNeighbors(book);
  EXPECT_EQ(mid.prev->name, u"1화.txt"_s);
  EXPECT_EQ(mid.next->name, u"b.epub"_s);
  EXPECT_FALSE(store.folderNeighbors(t.path(u"c.pdf"_s)).prev);
  EXPECT_EQ(store.folderNeighbors(t.path(u"c.pdf"_s)).next->name, u"10화.txt"_s);
  EXPECT_FALSE(store.folderNeighbors(t.path(u"b.epub"_s)).next);

  store.saveSeriesOrder(t.root(), {});
  EXPECT_TRUE(store.seriesOrder(t.root()).isEmpty());
  EXPECT_FALSE(store.readSettings(u"seriesOrder"_s)->contains(t.root()));
  EXPECT_EQ(store.folderUnits(book).index, 1);

  // Kinds without units.
  EXPECT_EQ(store.folderUnits(t.path(u"pic.jpg"_s)).index, FolderUnits::kNoUnits);
  EXPECT_EQ(store.folderUnits(t.path(u"a.docx"_s)).index, FolderUnits::kNoUnits);
  const FolderNeighbors none = store.folderNeighbors(t.path(u"a.docx"_s));
  EXPECT_FALSE(none.next || none.prev);
}

TEST_F(UnitsTest, ASubFolderUsesItsOwnSavedOrderOnly) {
  t.file(u"Sub/3.txt"_s);
  t.file(u"Sub/1.txt"_s);
  t.file(u"Sub/2.txt"_s);
  t.file(u"top.txt"_s);
  const qint64 id = addRoot(t.root());
  const QString book = t.path(u"Sub/2.txt"_s);
  store.saveSeriesOrder(t.root(), {u"3.txt"_s});
  FolderUnits u = store.folderUnits(book);
  EXPECT_EQ(unitNames(u), (QStringList{u"1.txt"_s, u"2.txt"_s, u"3.txt"_s}));
  EXPECT_EQ(u.units[2],
            (FolderNeighbor{t.path(u"Sub/3.txt"_s), u"3.txt"_s, id, u"Sub/3.txt"_s, std::nullopt}));

  // The contents panel saves under the part of a unit's path before its last "/".
  const QString folder = u.units[0].path.left(u.units[0].path.lastIndexOf(u'/'));
  EXPECT_EQ(folder, t.path(u"Sub"_s));
  store.saveSeriesOrder(folder, {u"3.txt"_s});
  u = store.folderUnits(book);
  EXPECT_EQ(unitNames(u), (QStringList{u"3.txt"_s, u"1.txt"_s, u"2.txt"_s}));
  EXPECT_EQ(u.index, 2);
}

TEST_F(UnitsTest, PathsMatchExactlyAndOnlyTheFileNameCaseIsForgiven) {
  t.file(u"Sub/Ep 1.txt"_s);
  t.file(u"Sub/Ep 2.txt"_s);
  t.file(u"Mixed/a.txt"_s);
  t.file(u"Mixed/A.txt"_s);
  addRoot(t.root());

  // A parent folder in other case is not in the index.
  const FolderUnits parent = store.folderUnits(t.path(u"SUB/Ep 2.txt"_s));
  EXPECT_EQ(parent.index, FolderUnits::kUnitNotFound);
  EXPECT_TRUE(parent.units.isEmpty());
  // The file name in other case still finds its unit.
  EXPECT_EQ(store.folderUnits(t.path(u"Sub/ep 2.TXT"_s)).index, 1);
  // Names that differ only in case are different files: the exact one is picked.
  EXPECT_EQ(store.folderUnits(t.path(u"Mixed/A.txt"_s)).index, 0);
  EXPECT_EQ(store.folderUnits(t.path(u"Mixed/a.txt"_s)).index, 1);
  // A root written in other case does not hold the path.
  EXPECT_EQ(store.folderUnits(t.root().toUpper() + u"/Sub/Ep 1.txt"_s).index, FolderUnits::kNoUnits);
  // A file that is not in the index.
  EXPECT_EQ(store.folderUnits(t.path(u"Sub/Ep 3.txt"_s)).index, FolderUnits::kUnitNotFound);
}

TEST_F(UnitsTest, ARootNeverScannedHasNoUnitsForItsBooks) {
  t.file(u"1.txt"_s);
  store.addLibraryRoot(t.root());
  const FolderUnits u = store.folderUnits(t.path(u"1.txt"_s));
  EXPECT_EQ(u.index, FolderUnits::kUnitNotFound);
  EXPECT_TRUE(u.units.isEmpty());
}

TEST_F(UnitsTest, AnArchiveHasArchivesAndImageFoldersBesideIt) {
  t.file(u"Comic/Vol 3.zip"_s);
  t.file(u"Comic/Vol 10.cbz"_s);
  t.file(u"Comic/Vol 2/001.png"_s);
  t.file(u"Comic/Vol 2/002.png"_s);
  t.file(u"Comic/Nested/inner/001.png"_s); // only a sub-folder of images
  t.file(u"Comic/Notes/read me.txt"_s);
  t.file(u"Comic/1권.txt"_s);
  t.dir(u"Comic/Empty"_s);
  const qint64 id = addRoot(t.root());

  FolderUnits u = store.folderUnits(t.path(u"Comic/Vol 10.cbz"_s));
  EXPECT_EQ(unitNames(u), (QStringList{u"Vol 2"_s, u"Vol 3.zip"_s, u"Vol 10.cbz"_s}));
  EXPECT_EQ(u.index, 2);
  EXPECT_EQ(u.units[0], (FolderNeighbor{t.path(u"Comic/Vol 2"_s), u"Vol 2"_s, -1, QString(), std::nullopt}));
  EXPECT_EQ(u.units[1].rootId, id);
  EXPECT_EQ(u.units[1].relPath, u"Comic/Vol 3.zip"_s);
  // Text beside it is another kind group.
  EXPECT_EQ(unitNames(store.folderUnits(t.path(u"Comic/1권.txt"_s))), QStringList{u"1권.txt"_s});

  // An image-folder book: its units come from the disk, even inside a root.
  t.file(u"Comic/Vol 4.zip"_s); // not scanned yet
  const QString folderBook = t.path(u"Comic/Vol 2"_s);
  u = store.folderUnits(folderBook);
  EXPECT_EQ(unitNames(u), (QStringList{u"Vol 2"_s, u"Vol 3.zip"_s, u"Vol 4.zip"_s, u"Vol 10.cbz"_s}));
  EXPECT_EQ(u.index, 0);
  EXPECT_EQ(u.units[1],
            (FolderNeighbor{t.path(u"Comic/Vol 3.zip"_s), u"Vol 3.zip"_s, -1, QString(), std::nullopt}));
  EXPECT_EQ(store.folderUnits(folderBook + u'/').index, 0);
  EXPECT_EQ(store.folderNeighbors(folderBook).next->name, u"Vol 3.zip"_s);
  // A folder that holds no image is no unit of its own listing.
  EXPECT_EQ(store.folderUnits(t.path(u"Comic/Notes"_s)).index, FolderUnits::kUnitNotFound);
}

TEST_F(UnitsTest, OutsideEveryRootOnlyLinkedSeriesFoldersHaveUnits) {
  t.file(u"Series/02.txt"_s);
  t.file(u"Series/01.txt"_s);
  t.file(u"Series/00 prologue.epub"_s);
  t.file(u"Series/cover.png"_s);
  t.file(u"Series/Art/01.png"_s);
  t.file(u"Series/Deeper/03.txt"_s);
  t.file(u"Loose/1.txt"_s);
  t.file(u"Loose/Pics/1.png"_s);
  store.addSeries(u"Series"_s, t.path(u"Series"_s));

  const QString book = t.path(u"Series/01.txt"_s);
  FolderUnits u = store.folderUnits(book);
  EXPECT_EQ(unitNames(u), (QStringList{u"00 prologue.epub"_s, u"01.txt"_s, u"02.txt"_s}));
  EXPECT_EQ(u.index, 1);
  EXPECT_EQ(u.units[2],
            (FolderNeighbor{t.path(u"Series/02.txt"_s), u"02.txt"_s, -1, QString(), std::nullopt}));
  store.saveSeriesOrder(t.path(u"Series"_s), {u"02.txt"_s});
  EXPECT_EQ(store.folderUnits(book).index, 2);

  // Two levels below the series folder, or outside it: no units.
  EXPECT_EQ(store.folderUnits(t.path(u"Series/Deeper/03.txt"_s)).index, FolderUnits::kNoUnits);
  EXPECT_EQ(store.folderUnits(t.path(u"Loose/1.txt"_s)).index, FolderUnits::kNoUnits);
  EXPECT_EQ(store.folderUnits(t.path(u"Loose/Pics"_s)).index, FolderUnits::kNoUnits);
  EXPECT_EQ(store.folderUnits(t.path(u"Series/gone.txt"_s)).index, FolderUnits::kUnitNotFound);

  // An image folder directly inside the series folder lists its siblings.
  u = store.folderUnits(t.path(u"Series/Art"_s));
  EXPECT_EQ(unitNames(u), QStringList{u"Art"_s});
  EXPECT_EQ(u.index, 0);
}

TEST_F(UnitsTest, AStoredOrderThatIsNotAListIsIgnored) {
  QJsonObject stored;
  stored.insert(u"/a"_s, u"not a list"_s);
  stored.insert(u"/b"_s, QJsonArray{QJsonValue(u"x"_s), QJsonValue(2), QJsonValue(true)});
  store.saveSettings(u"seriesOrder"_s, stored);
  EXPECT_TRUE(store.seriesOrder(u"/a"_s).isEmpty());
  EXPECT_EQ(store.seriesOrder(u"/b"_s), (QStringList{u"x"_s, u"2"_s, u"true"_s}));
  store.saveSeriesOrder(u"/c"_s, {u"1.txt"_s});
  EXPECT_EQ(store.readSettings(u"seriesOrder"_s)->size(), 3); // the others are kept
}

} // namespace
