// Entry kinds, the library folder walk, series unit listings and rescans.
#include "scan_tree.h"

#include "core/util/native_names.h"
#include "data/local/files/library_scanner.h"
#include "data/local/store/local_store.h"
#include "data/local/store/store_fixture.h"

#include <QCoroTask>

#include <algorithm>
#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::testing;
using namespace Qt::StringLiterals;

namespace {

QStringList relPaths(const QList<ScanEntry> &entries) {
  QStringList out;
  for (const ScanEntry &e : entries)
    out.append(e.relPath);
  return out;
}

QStringList sorted(QStringList l) {
  std::sort(l.begin(), l.end());
  return l;
}

const ScanEntry *find(const QList<ScanEntry> &entries, const QString &rel) {
  for (const ScanEntry &e : entries)
    if (e.relPath == rel)
      return &e;
  return nullptr;
}

TEST(EntryKind, ByExtensionCaseFolded) {
  const struct {
    const char16_t *name;
    EntryKind kind;
  } cases[] = {
      {u"Novel.TXT", EntryKind::Txt},
      {u"notes.markdown", EntryKind::Txt},
      {u"a.md", EntryKind::Txt},
      {u"server.log", EntryKind::Txt},
      {u"x.text", EntryKind::Txt},
      {u"scan.pdf", EntryKind::Txt},
      {u"comic.CBZ", EntryKind::Archive},
      {u"vol.zip", EntryKind::Archive},
      {u"book.Epub", EntryKind::Epub},
      {u"p.png", EntryKind::Image},
      {u"p.JPG", EntryKind::Image},
      {u"p.jpeg", EntryKind::Image},
      {u"p.webp", EntryKind::Image},
      {u"p.gif", EntryKind::Image},
      {u"p.bmp", EntryKind::Image},
      {u"README", EntryKind::Other},
      {u"a.docx", EntryKind::Other},
      {u"trailing.", EntryKind::Other},
      {u"archive.zip.part", EntryKind::Other},
      {u"tar.txt.gz", EntryKind::Other},
      {u"two.dots.epub", EntryKind::Epub},
      // The Kelvin sign lower-cases to "k".
      {u"note.mar\u212Adown", EntryKind::Txt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(kindForFileName(QStringView(c.name)), c.kind) << QString::fromUtf16(c.name).toStdString();

  for (EntryKind k : {EntryKind::Dir, EntryKind::Txt, EntryKind::Archive, EntryKind::Epub, EntryKind::Image,
                      EntryKind::Other})
    EXPECT_EQ(entryKindFromName(entryKindName(k)), k);
  EXPECT_EQ(entryKindName(EntryKind::Archive), QStringLiteral("archive"));
  EXPECT_EQ(entryKindFromName(u"pdf"), EntryKind::Other);
  EXPECT_EQ(entryKindFromName(u"TXT"), EntryKind::Other);
}

TEST(FolderScan, RecordsFoldersBeforeTheirContentsWithParentsAndMetadata) {
  Tree t;
  t.file(QStringLiteral("A/B/c.txt"), QByteArrayLiteral("hello"));
  const QList<ScanEntry> chain = scanFolderSync(t.root());
  ASSERT_EQ(chain.size(), 3);
  EXPECT_EQ(chain[0], (ScanEntry{u"A"_s, QString(), u"A"_s, true, EntryKind::Dir, 0, 0}));
  EXPECT_EQ(chain[1], (ScanEntry{u"A/B"_s, u"A"_s, u"B"_s, true, EntryKind::Dir, 0, 0}));
  EXPECT_EQ(chain[2].relPath, u"A/B/c.txt"_s);
  EXPECT_EQ(chain[2].parentRel, u"A/B"_s);
  EXPECT_EQ(chain[2].name, u"c.txt"_s);
  EXPECT_FALSE(chain[2].isDir);
  EXPECT_EQ(chain[2].kind, EntryKind::Txt);
  EXPECT_EQ(chain[2].size, 5);
  EXPECT_EQ(chain[2].mtimeMs, QFileInfo(t.path(u"A/B/c.txt"_s)).lastModified().toMSecsSinceEpoch());

  // A wider tree: every folder comes before everything below it, empty folders
  // are recorded, files of no known kind are not.
  t.dir(QStringLiteral("empty"));
  t.file(QStringLiteral("A/x.cbz"));
  t.file(QStringLiteral("A/B/D/deep.epub"));
  t.file(QStringLiteral("A/README"));
  t.file(QStringLiteral("top.docx"));
  t.file(QStringLiteral("top.jpg"));
  t.file(QStringLiteral("한글 폴더/제1화.txt"));
  const QList<ScanEntry> all = scanFolderSync(t.root());
  EXPECT_EQ(sorted(relPaths(all)),
            sorted({u"A"_s, u"A/B"_s, u"A/B/c.txt"_s, u"A/B/D"_s, u"A/B/D/deep.epub"_s, u"A/x.cbz"_s,
                    u"empty"_s, u"top.jpg"_s, u"한글 폴더"_s, u"한글 폴더/제1화.txt"_s}));
  for (qsizetype i = 0; i < all.size(); ++i) {
    if (all[i].parentRel.isEmpty())
      continue;
    const qsizetype parentAt = relPaths(all).indexOf(all[i].parentRel);
    EXPECT_GE(parentAt, 0);
    EXPECT_LT(parentAt, i) << all[i].relPath.toStdString();
    // Contents follow their folder's own entry before any sibling of that folder.
    for (qsizetype j = parentAt + 1; j < i; ++j)
      EXPECT_TRUE(all[j].relPath.startsWith(all[i].parentRel + u'/')) << all[j].relPath.toStdString();
  }
  EXPECT_EQ(find(all, u"A/x.cbz"_s)->kind, EntryKind::Archive);
  EXPECT_EQ(find(all, u"top.jpg"_s)->kind, EntryKind::Image);
  EXPECT_EQ(find(all, u"empty"_s)->kind, EntryKind::Dir);
}

TEST(FolderScan, SkipsHiddenAndSystemEntriesWithTheirContents) {
  Tree t;
  t.file(QStringLiteral(".git/objects/a.txt"));
  t.file(QStringLiteral("$RECYCLE.BIN/old.txt"));
  t.file(QStringLiteral("System Volume Information/x.txt"));
  t.file(QStringLiteral(".hidden.txt"));
  t.file(QStringLiteral("Books/.draft.txt"));
  // Only the exact names are system folders.
  t.file(QStringLiteral("$recycle.bin/kept.txt"));
  t.file(QStringLiteral("Books/kept.txt"));
  EXPECT_EQ(sorted(relPaths(scanFolderSync(t.root()))),
            sorted({u"$recycle.bin"_s, u"$recycle.bin/kept.txt"_s, u"Books"_s, u"Books/kept.txt"_s}));
}

TEST(FolderScan, NeverFollowsLinks) {
  Tree t;
  t.file(QStringLiteral("real/a.txt"));
  t.link(t.root(), QStringLiteral("real/loop"));              // a link back to the root
  t.link(t.path(u"real/a.txt"_s), QStringLiteral("b.txt"));   // a link to a file
  t.link(QStringLiteral("nowhere"), QStringLiteral("c.txt")); // a dangling link
  EXPECT_EQ(sorted(relPaths(scanFolderSync(t.root()))), sorted({u"real"_s, u"real/a.txt"_s}));

  // A root given through a link is still scanned: the user picked that path.
  Tree other;
  other.link(t.path(u"real"_s), QStringLiteral("via"));
  EXPECT_EQ(relPaths(scanFolderSync(other.path(u"via"_s))), QStringList{u"a.txt"_s});
}

TEST(FolderScan, MissingRootScansEmptyAndModificationTimesRoundDown) {
  Tree t;
  EXPECT_TRUE(scanFolderSync(t.path(u"gone"_s)).isEmpty());
  EXPECT_TRUE(scanFolderSync(QString()).isEmpty());
  EXPECT_TRUE(scanFolderSync(t.file(u"file.txt"_s)).isEmpty());

  // 1.5005 s before the epoch is -1500.5 ms, recorded as -1501.
  const QString old = t.file(QStringLiteral("old.txt"));
  struct timespec times[2] = {{-2, 499500000}, {-2, 499500000}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, 0), 0);
  const QString recent = t.file(QStringLiteral("recent.txt"));
  struct timespec later[2] = {{1700000000, 999999999}, {1700000000, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(recent).constData(), later, 0), 0);

  const QList<ScanEntry> entries = scanFolderSync(t.root());
  ASSERT_TRUE(find(entries, u"old.txt"_s) && find(entries, u"recent.txt"_s));
  EXPECT_EQ(find(entries, u"old.txt"_s)->mtimeMs, -1501);
  EXPECT_EQ(find(entries, u"recent.txt"_s)->mtimeMs, 1700000000999);
}

TEST(FolderScan, UnreadableFolderContributesOnlyItsOwnEntry) {
  if (geteuid() == 0)
    GTEST_SKIP() << "permissions do not restrict the superuser";
  Tree t;
  t.file(QStringLiteral("locked/inside.txt"));
  t.file(QStringLiteral("open/ok.txt"));
  ASSERT_EQ(chmod(QFile::encodeName(t.path(u"locked"_s)).constData(), 0), 0);
  const QStringList got = sorted(relPaths(scanFolderSync(t.root())));
  chmod(QFile::encodeName(t.path(u"locked"_s)).constData(), 0700);
  EXPECT_EQ(got, sorted({u"locked"_s, u"open"_s, u"open/ok.txt"_s}));
}

// Each entry's name is the tail of its path, held once: the two still
// behave as values of their own.
TEST(FolderScan, NamesAreTheirPathsTailsAndStayValuesOfTheirOwn) {
  Tree t;
  struct Case {
    QString file;
    QString parent;
    QString name;
  } cases[] = {
      {u"a.txt"_s, QString(), u"a.txt"_s},
      {u"한글 폴더/제1화.txt"_s, u"한글 폴더"_s, u"제1화.txt"_s},
      {u"x/y/🙂 emoji.epub"_s, u"x/y"_s, u"🙂 emoji.epub"_s},
      {u"x/ü.CBZ"_s, u"x"_s, u"ü.CBZ"_s},
  };
  for (const Case &c : cases)
    t.file(c.file);
  // A name that begins with a byte-order mark would not come back from its
  // decoded form: it is left out.
  const QByteArray bom = QFile::encodeName(t.root()) + "/\xEF\xBB\xBF"
                                                       "bom.txt";
  const int fd = ::open(bom.constData(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  QList<ScanEntry> all = scanFolderSync(t.root());
  ::unlink(bom.constData());
  EXPECT_EQ(all.size(), 7); // four files, 한글 폴더, x, x/y
  for (const Case &c : cases) {
    const ScanEntry *e = find(all, c.file);
    ASSERT_TRUE(e) << c.file.toStdString();
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->parentRel, c.parent);
    EXPECT_TRUE(e->relPath.endsWith(e->name));
    EXPECT_EQ(e->name.utf16()[e->name.size()], u'\0');
    ScanEntry copy = *e;
    copy.name += u"!"_s;
    copy.relPath.chop(1);
    EXPECT_EQ(e->name, c.name);
    EXPECT_EQ(e->relPath, c.file);
    EXPECT_EQ(copy.name, c.name + u"!"_s);
    EXPECT_EQ(copy.relPath, c.file.chopped(1));
  }
  // The path outlives its entry's name and the other way round.
  QString name = all[0].name;
  QString path = all[0].relPath;
  all.clear();
  EXPECT_TRUE(path.endsWith(name));
  name.append(u"-more"_s);
  EXPECT_FALSE(path.endsWith(u"-more"_s));
}

// One depth-first pass in listing order, as the walk's result must be.
void walkInOrder(const QString &folder, const QString &rel, QStringList &out) {
  const auto entries = listFolder(folder, Links::Skip);
  if (!entries)
    return;
  for (const FolderListEntry &e : *entries) {
    if (e.name.startsWith(u'.'))
      continue;
    const QString childRel = rel.isEmpty() ? e.name : rel + u'/' + e.name;
    if (e.isDir) {
      out.append(childRel);
      walkInOrder(folder + u'/' + e.name, childRel, out);
    } else if (e.isFile && kindForFileName(e.name) != EntryKind::Other) {
      out.append(childRel);
    }
  }
}

TEST(FolderScan, FoldersReadOnManyThreadsKeepTheOrderOfOneDepthFirstPass) {
  // Wide and deep, with empty folders and folders of skipped files, so the
  // threads finish their folders in every order.
  Tree t;
  for (int a = 0; a < 12; ++a) {
    for (int b = 0; b < 6; ++b) {
      const QString folder = QStringLiteral("시리즈 %1/권 %2").arg(a).arg(b);
      if (b == 2) {
        t.dir(folder);
        continue;
      }
      for (int k = 0; k < 5; ++k)
        t.file(QStringLiteral("%1/제%2화%3").arg(folder).arg(k).arg(k % 2 ? u".txt"_s : u".doc"_s));
      if (b == 4)
        t.file(folder + u"/deeper/still/last.epub"_s);
    }
    t.file(QStringLiteral("top %1.zip").arg(a));
  }
  QStringList expected;
  walkInOrder(t.root(), QString(), expected);
  ASSERT_EQ(expected.size(), 252);
  for (int run = 0; run < 5; ++run) {
    std::atomic<qint64> found{0};
    const QList<ScanEntry> entries = scanFolderSync(t.root(), &found);
    EXPECT_EQ(relPaths(entries), expected);
    EXPECT_EQ(found.load(), entries.size());
  }
}

// A folder whose entries take several reads of the directory: every kept
// entry of every read comes, in listing order, with its own size, and its
// path and name stay values of their own once the rest are gone.
TEST(FolderScan, AFolderOfManyReadsKeepsEveryEntryInListingOrder) {
  Tree t;
  const QString pad(80, u'가'); // long names, so the reads fill quickly
  for (int i = 0; i < 1200; ++i) {
    const QString ext = i % 3 == 0 ? u".doc"_s : i % 3 == 1 ? u".txt"_s : u".epub"_s;
    t.file(QStringLiteral("big/%1 %2%3").arg(i).arg(pad, ext), QByteArray(i % 7, 'x'));
  }
  t.file(u"big/sub/inner.zip"_s);
  t.link(t.path(u"big/1 "_s + pad + u".txt"_s), u"big/link.txt"_s);
  QStringList expected;
  walkInOrder(t.root(), QString(), expected);
  ASSERT_EQ(expected.size(), 1 + 800 + 1 + 1); // big, the books, sub, sub/inner.zip

  QList<ScanEntry> entries = scanFolderSync(t.root());
  EXPECT_EQ(relPaths(entries), expected);
  for (const ScanEntry &e : std::as_const(entries)) {
    if (e.isDir || e.parentRel != u"big"_s)
      continue;
    EXPECT_EQ(e.relPath, u"big/"_s + e.name);
    EXPECT_EQ(e.name.utf16()[e.name.size()], u'\0');
    EXPECT_EQ(e.size, e.name.section(u' ', 0, 0).toInt() % 7) << e.name.toStdString();
  }
  const ScanEntry last = entries.constLast();
  QString name = entries[1].name;
  entries.clear();
  name.append(u"!"_s);
  EXPECT_TRUE(last.relPath.endsWith(last.name));
  EXPECT_TRUE(name.endsWith(u"!"_s));
  EXPECT_FALSE(last.relPath.contains(u'!'));
}

TEST(SeriesUnits, BookFilesAndImageFoldersInEpisodeOrder) {
  Tree t;
  t.file(QStringLiteral("S/Vol 10.zip"));
  t.file(QStringLiteral("S/Vol 2.zip"));
  t.file(QStringLiteral("S/Vol 1/001.jpg"));
  t.file(QStringLiteral("S/cover.jpg"));
  t.file(QStringLiteral("S/Extras/notes.txt"));
  t.file(QStringLiteral("S/Deep/inner/002.png")); // an image two levels down does not count
  const QString s = t.path(u"S"_s);
  const QStringList expected{s + u"/Vol 1"_s, s + u"/Vol 2.zip"_s, s + u"/Vol 10.zip"_s};
  EXPECT_EQ(scanSeriesUnitsSync(s), expected);
  EXPECT_EQ(scanSeriesUnitsSync(s + u'/'), expected); // one trailing separator is dropped

  // Every book kind counts and names are not filtered; links are not followed.
  t.file(QStringLiteral("S/.side story.epub"));
  t.file(QStringLiteral("S/afterword.txt"));
  t.link(t.path(u"S/Vol 2.zip"_s), QStringLiteral("S/Vol 3.zip"));
  t.link(t.path(u"S/Vol 1"_s), QStringLiteral("S/Vol 4"));
  const QStringList more = scanSeriesUnitsSync(s);
  EXPECT_TRUE(more.contains(s + u"/.side story.epub"_s));
  EXPECT_TRUE(more.contains(s + u"/afterword.txt"_s));
  EXPECT_FALSE(more.contains(s + u"/Vol 3.zip"_s));
  EXPECT_FALSE(more.contains(s + u"/Vol 4"_s));
  EXPECT_EQ(more.size(), 5);

  EXPECT_TRUE(scanSeriesUnitsSync(t.path(u"missing"_s)).isEmpty());
  EXPECT_EQ(QCoro::waitFor(scanSeriesUnits(s)), more);
}

class RescanTest : public StoreTest {};

TEST_F(RescanTest, RescanReplacesTheRootsIndexAndCountsEntries) {
  Tree t;
  t.file(QStringLiteral("Series/1.txt"));
  t.file(QStringLiteral("Series/2.txt"));
  const qint64 id = store.addLibraryRoot(t.root());
  FolderScanner scanner(store);
  const LibraryRoot root = store.libraryRoots().first();
  EXPECT_EQ(QCoro::waitFor(scanner.rescan(root)), 3);
  EXPECT_EQ(store.children(id, u"Series"_s).size(), 2);
  ASSERT_TRUE(store.libraryRoots().first().lastScannedAt);

  QDir(t.path(u"Series"_s)).removeRecursively();
  t.file(QStringLiteral("other.epub"));
  EXPECT_EQ(QCoro::waitFor(scanner.rescan(root)), 1);
  EXPECT_TRUE(store.children(id, u"Series"_s).isEmpty());
  EXPECT_EQ(store.children(id, QString()).size(), 1);

  // A root folder that is gone scans as empty and still records the scan.
  QDir(t.root()).removeRecursively();
  EXPECT_EQ(QCoro::waitFor(scanner.rescan(root)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scan_entries"), 0);
}

// A name that is not UTF-8 (CP949 bytes from a Korean Windows archive, stray
// bytes, a folder of such a name with what it holds) is listed as its bytes,
// and the index keeps them: read back, each names its own file again.
TEST_F(RescanTest, NamesThatAreNotValidUtf8AreKeptAsTheirBytes) {
  Tree t;
  t.file(QStringLiteral("good.txt"));
  const QByteArray root = QFile::encodeName(t.root());
  const QByteArray names[] = {"cp949-\xc7\xd1\xb1\xdb.txt", "bad-\xff\xfe.txt", "dir-\xff-bad",
                              "dir-\xff-bad/in.txt", "dir-\xff-bad/\xb1\xdb.epub"};
  ASSERT_EQ(::mkdir((root + "/dir-\xff-bad").constData(), 0700), 0);
  for (const QByteArray &n : names) {
    if (n == "dir-\xff-bad")
      continue;
    const int fd = ::open((root + '/' + n).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const QList<ScanEntry> entries = scanFolderSync(t.root());
  QList<QByteArray> got;
  for (const ScanEntry &e : entries) {
    got << nativePath(e.relPath);
    EXPECT_TRUE(e.relPath.endsWith(e.name));
    EXPECT_EQ(e.parentRel, e.relPath.contains(u'/') ? e.relPath.section(u'/', 0, -2) : QString());
    struct stat st;
    EXPECT_EQ(::lstat((root + '/' + nativePath(e.relPath)).constData(), &st), 0) << e.relPath.toStdString();
  }
  std::sort(got.begin(), got.end());
  QList<QByteArray> expected(std::begin(names), std::end(names));
  expected << "good.txt";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  const ScanEntry *epub = find(entries, fromNativePath("dir-\xff-bad/\xb1\xdb.epub"));
  ASSERT_NE(epub, nullptr);
  EXPECT_EQ(epub->kind, EntryKind::Epub);

  // Stored and read back, every name is its own bytes, and the folder's
  // children are found under its exact name.
  const qint64 id = store.addLibraryRoot(t.root());
  store.applyScan(id, entries);
  QList<QByteArray> top;
  for (const ScanEntry &e : store.children(id, QString()))
    top << nativePath(e.relPath);
  EXPECT_EQ(
      top, (QList<QByteArray>{"dir-\xff-bad", "bad-\xff\xfe.txt", "cp949-\xc7\xd1\xb1\xdb.txt", "good.txt"}));
  QList<QByteArray> inside;
  for (const ScanEntry &e : store.children(id, fromNativePath("dir-\xff-bad")))
    inside << nativePath(e.relPath);
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (QList<QByteArray>{"dir-\xff-bad/in.txt", "dir-\xff-bad/\xb1\xdb.epub"}));
  // A twin whose name holds a real U+FFFD is another entry.
  EXPECT_TRUE(store.children(id, QString::fromUtf8("dir-\xef\xbf\xbd-bad")).isEmpty());
  for (const QByteArray &n : names)
    ::unlink((root + '/' + n).constData()); // QTemporaryDir cannot name them
  ::rmdir((root + "/dir-\xff-bad").constData());
}

} // namespace
