/*
 * Runs the file operations against real folders, links and pipes on disk, then reads the tree back
 * to see what changed and what had to stay. The suite names are aliases of one fixture, which
 * googletest constructs anew for each TEST_F. Calls ending in Sync act at once, while their
 * counterparts return futures that await unwraps, errors included. Moves can be handed a
 * replacement for the rename step, so a test chooses the errno it reports and with it the path the
 * move takes.
 */
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "tree.h"

#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::fileops;
using parvel::test::await;
using parvel::test::TempTree;

namespace {

// Gives the message of the AppError that fn throws, or an empty string when fn returns normally. A
// non-empty result therefore proves both that the call failed and that it has something to tell
// the user. Other exception types pass through.
QString errorOf(const std::function<void()> &fn) {
  try {
    fn();
  } catch (const AppError &e) {
    return e.message();
  }
  return QString();
}

} // namespace

using FreeNames = TempTree;

// A leading dot doesn't start an extension, so ".bashrc" gets its suffix at the end, as does a
// folder with a dot in its name. With "two.txt" and "two (1).txt" both taken, the count goes on to
// 2. The dangling link still occupies its name, although a check that follows links would report
// nothing there.
TEST_F(FreeNames, SuffixGoesBeforeTheExtensionAndFoldersHaveNone) {
  file("b.txt");
  file(".bashrc");
  dir("Photos.2020");
  file("two.txt");
  file("two (1).txt");
  link(at("nowhere"), "dangling");
  struct Case {
    const char *path, *expected;
  } cases[] = {
      {"free.txt", "free.txt"},           {"b.txt", "b (1).txt"},     {".bashrc", ".bashrc (1)"},
      {"Photos.2020", "Photos.2020 (1)"}, {"two.txt", "two (2).txt"}, {"dangling", "dangling (1)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(uniquePath(at(c.path)), at(c.expected)) << c.path;
  // Without a separator there is no folder part in which to look for a free name.
  EXPECT_THROW(uniquePath(QStringLiteral("no-separator")), AppError);
}

// Choosing a free name and creating it later would let two jobs settle on the same one. The set
// merges equal paths, so a size of 12 proves that every copy got its own, and the payload check
// that each is complete.
TEST_F(FreeNames, ParallelCopiesNeverShareAName) {
  file("src/a.txt", "payload");
  dir("dst");
  file("dst/a.txt", "original");
  QList<QFuture<QString>> jobs;
  for (int i = 0; i < 12; ++i)
    jobs << copyPath(at("src/a.txt"), at("dst"));
  std::set<QString> names;
  for (auto &j : jobs)
    names.insert(await(j));
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(names.count(at("dst/a.txt")), 0u);
  for (const QString &n : names)
    EXPECT_EQ(read(n), "payload") << n.toStdString();
  EXPECT_EQ(read(at("dst/a.txt")), "original");
}

using Copying = TempTree;

TEST_F(Copying, FileBesideItselfGetsASuffixEachTime) {
  file("d/a.txt", "hello");
  EXPECT_EQ(copyPathSync(at("d/a.txt"), at("d")), at("d/a (1).txt"));
  EXPECT_EQ(copyPathSync(at("d/a.txt"), at("d")), at("d/a (2).txt"));
  EXPECT_EQ(read(at("d/a (2).txt")), "hello");
}

// A plain copy leaves out links and special files but keeps empty folders.
TEST_F(Copying, FolderTreeIsCopiedWithoutItsLinks) {
  file("src/Comic/p1.jpg", "1");
  file("src/Comic/sub/p2.jpg", "2");
  dir("src/Comic/empty");
  file("outside/secret.txt");
  link(at("outside"), "src/Comic/dirlink");
  link(at("src/Comic/p1.jpg"), "src/Comic/filelink");
  // Opening a pipe for reading normally blocks until a writer appears, so a copy that tried to
  // read this one would hang.
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("src/Comic/fifo")).constData(), 0600), 0);
  dir("dst");
  EXPECT_EQ(copyPathSync(at("src/Comic"), at("dst")), at("dst/Comic"));
  EXPECT_EQ(listing(at("dst/Comic")), (QStringList{"empty/", "p1.jpg", "sub/", "sub/p2.jpg"}));
  EXPECT_EQ(read(at("dst/Comic/sub/p2.jpg")), "2");
  // A second copy takes a new top-level name; the first stays as it was.
  EXPECT_EQ(copyPathSync(at("src/Comic"), at("dst")), at("dst/Comic (1)"));
}

TEST_F(Copying, CopyKeepsModeAndModificationTime) {
  file("a.sh", "#!/bin/sh");
  ASSERT_EQ(::chmod(QFile::encodeName(at("a.sh")).constData(), 0751), 0);
  // The first entry is the access time and the second the modification time; the check below uses
  // the second.
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'500'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at("a.sh")).constData(), times, 0), 0);
  dir("dst");
  const QString copy = copyPathSync(at("a.sh"), at("dst"));
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
}

// A folder copied below itself could keep meeting its own output. The third case needs the source
// link resolved first: "linkToA" and "A/sub" look unrelated as text. The listing after each
// refusal shows that nothing was created before the check.
TEST_F(Copying, AndMovingAFolderIntoItselfIsRefused) {
  file("A/sub/x.txt");
  link(at("A"), "linkToA");
  struct Case {
    const char *what, *source, *destination;
  } cases[] = {
      {"into itself", "A", "A"},
      {"below itself", "A", "A/sub"},
      {"through a link to it", "linkToA", "A/sub"},
  };
  for (const auto &c : cases) {
    EXPECT_THROW(copyPathSync(at(c.source), at(c.destination)), AppError) << c.what;
    EXPECT_EQ(listing(at("A")), (QStringList{"sub/", "sub/x.txt"})) << c.what;
  }
  EXPECT_THROW(movePathSync(at("A"), at("A/sub")), AppError);
  EXPECT_THROW(movePathSync(at("A"), at("A")), AppError);
  EXPECT_EQ(listing(at("A")), (QStringList{"sub/", "sub/x.txt"}));
  // A link is moved as a link, so moving it below its target is fine.
  EXPECT_EQ(movePathSync(at("linkToA"), at("A/sub")), at("A/sub/linkToA"));
  EXPECT_TRUE(isLink(at("A/sub/linkToA")));
}

// The error has to arrive both directly and through the future, with no empty target left in the
// destination.
TEST_F(Copying, MissingSourceFails) {
  dir("dst");
  EXPECT_THROW(copyPathSync(at("gone.txt"), at("dst")), AppError);
  EXPECT_THROW(await(copyPath(at("gone.txt"), at("dst"))), AppError);
  EXPECT_EQ(listing(at("dst")), QStringList());
}

using Moving = TempTree;

// Moving into its own folder finds "a.txt" taken by the file itself, so it becomes "a (1).txt". In
// "e" that name is free and is kept as it is, without a second suffix.
TEST_F(Moving, RenamesWithoutReplacing) {
  file("d/a.txt", "mine");
  file("e/a.txt", "theirs");
  EXPECT_EQ(movePathSync(at("d/a.txt"), at("d")), at("d/a (1).txt"));
  EXPECT_EQ(movePathSync(at("d/a (1).txt"), at("e")), at("e/a (1).txt"));
  EXPECT_EQ(read(at("e/a.txt")), "theirs");
  EXPECT_EQ(read(at("e/a (1).txt")), "mine");
  EXPECT_FALSE(exists(at("d/a (1).txt")));
}

namespace {
// Replaces the rename step with the error that rename gives between two file systems, which forces
// the copy-then-delete path on a single disk.
int crossDevice(const QByteArray &, const QByteArray &) {
  return EXDEV;
}
// An error other than EXDEV, for which a move must not fall back to copying.
int denied(const QByteArray &, const QByteArray &) {
  return EACCES;
}
} // namespace

// Unlike a plain copy, a move has to recreate links, because the source is deleted afterwards and
// they would be lost.
TEST_F(Moving, AcrossFileSystemsCopiesThenDeletesAndKeepsLinks) {
  file("src/Book/ch1.txt", "one");
  file("src/Book/deep/ch2.txt", "two");
  file("outside/keep.txt", "keep");
  link(at("outside"), "src/Book/outsideLink");
  link(QStringLiteral("ch1.txt"), "src/Book/relative");
  dir("dst");
  EXPECT_EQ(movePathSync(at("src/Book"), at("dst"), {crossDevice}), at("dst/Book"));
  EXPECT_FALSE(exists(at("src/Book")));
  EXPECT_EQ(listing(at("dst/Book")), (QStringList{"ch1.txt", "deep/", "deep/ch2.txt",
                                                  "outsideLink -> outside", "relative -> ch1.txt"}));
  // Reading through the link proves that its relative target resolves inside the new folder, as
  // the source is already gone.
  EXPECT_EQ(read(at("dst/Book/relative")), "one");
  // The link's target was neither copied nor deleted.
  EXPECT_EQ(read(at("outside/keep.txt")), "keep");

  // A link on its own stays a link too.
  link(at("outside/keep.txt"), "src/single");
  EXPECT_EQ(movePathSync(at("src/single"), at("dst"), {crossDevice}), at("dst/single"));
  EXPECT_TRUE(isLink(at("dst/single")));
  EXPECT_FALSE(exists(at("src/single")));
}

// Only EXDEV may start a copy. With EACCES the move throws, the source stays and the destination
// remains empty.
TEST_F(Moving, OtherRenameFailuresArePassedOnAndTouchNothing) {
  file("src/a.txt");
  dir("dst");
  EXPECT_THROW(movePathSync(at("src/a.txt"), at("dst"), {denied}), AppError);
  EXPECT_TRUE(exists(at("src/a.txt")));
  EXPECT_EQ(listing(at("dst")), QStringList());
}

TEST_F(Moving, AFailedCrossDeviceCopyLeavesTheSource) {
  // The destination sits so deep that the copy of the inner file exceeds the
  // longest path the system accepts, after the first file was copied.
  QString deep = QStringLiteral("dst");
  // Each level adds 201 characters, so 18 levels and "dst" make 3,621. "/Book/a.txt" adds 11 and
  // still fits, while the inner file adds 515 and reaches 4,136, past Linux's limit of 4,096 even
  // before the temporary root is counted. Every single name stays below the 255-byte limit, so it
  // is the whole path that fails.
  for (int i = 0; i < 18; ++i)
    deep += u'/' + QString(200, QChar(u'a' + i));
  dir(deep);
  const QString longName(250, u'n');
  file("src/Book/a.txt", "a");
  file(QStringLiteral("src/Book/z/%1/%1/x.txt").arg(longName), "x");
  EXPECT_THROW(movePathSync(at("src/Book"), at(deep), {crossDevice}), AppError);
  // Both files survive because deleting the source may begin only after the whole tree has been
  // copied.
  EXPECT_EQ(read(at(QStringLiteral("src/Book/z/%1/%1/x.txt").arg(longName))), "x");
  EXPECT_EQ(read(at("src/Book/a.txt")), "a");
}

TEST(MovingForReal, BetweenTwoFileSystems) {
  QTemporaryDir here;
  QTemporaryDir there(QStringLiteral("/dev/shm/parvel-move-XXXXXX"));
  struct stat a, b;
  // Equal device numbers mean one file system, where a plain rename would succeed and the copy
  // path would go untested.
  if (!there.isValid() || ::stat(QFile::encodeName(here.path()).constData(), &a) != 0 ||
      ::stat(QFile::encodeName(there.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system to move to";
  QDir().mkpath(here.path() + QStringLiteral("/Book/sub"));
  QFile f(here.path() + QStringLiteral("/Book/sub/x.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("data");
  f.close();
  ASSERT_EQ(::symlink("sub/x.txt", QFile::encodeName(here.path() + QStringLiteral("/Book/l")).constData()),
            0);
  // No rename replacement is passed here, so the system itself reports the crossing.
  const QString moved = await(movePath(here.path() + QStringLiteral("/Book"), there.path()));
  EXPECT_EQ(moved, there.path() + QStringLiteral("/Book"));
  EXPECT_FALSE(TempTree::exists(here.path() + QStringLiteral("/Book")));
  EXPECT_EQ(TempTree::listing(moved), (QStringList{"l -> x.txt", "sub/", "sub/x.txt"}));
  EXPECT_TRUE(TempTree::isLink(moved + QStringLiteral("/l")));
}

// The caller names the exact target, so a taken name is an error and gets no suffix. That must
// hold for the rename and for the copy fallback alike. The refused moves must also leave
// "src/b.txt" in place, since the later move to "c.txt" uses it.
TEST_F(Moving, ToAnExactPathNeverReplaces) {
  file("src/a.txt", "a");
  file("src/b.txt", "b");
  file("dst/b.txt", "kept");
  moveToPathSync(at("src/a.txt"), at("dst/a.txt"));
  EXPECT_THROW(moveToPathSync(at("src/b.txt"), at("dst/b.txt")), AppError);
  EXPECT_THROW(moveToPathSync(at("src/b.txt"), at("dst/b.txt"), {crossDevice}), AppError);
  moveToPathSync(at("src/b.txt"), at("dst/c.txt"), {crossDevice});
  EXPECT_EQ(listing(at("dst")), (QStringList{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(read(at("dst/b.txt")), "kept");
  EXPECT_EQ(read(at("dst/c.txt")), "b");
  EXPECT_EQ(listing(at("src")), QStringList());
}

using Deleting = TempTree;

// Links are removed as links, both inside a tree and when given directly; following one would
// empty "outside". A missing path is an error, not a silent success.
TEST_F(Deleting, RemovesTreesAndLinksButNeverWhatLinksPointTo) {
  file("victim/a/b/c.txt");
  file("outside/keep.txt", "keep");
  link(at("outside"), "victim/a/dirlink");
  link(at("outside/keep.txt"), "victim/filelink");
  link(at("outside"), "toplink");
  deletePathSync(at("victim"));
  EXPECT_FALSE(exists(at("victim")));
  deletePathSync(at("toplink"));
  EXPECT_FALSE(exists(at("toplink")));
  EXPECT_EQ(listing(at("outside")), QStringList{"keep.txt"});
  await(deletePath(at("outside/keep.txt")));
  EXPECT_EQ(listing(at("outside")), QStringList());
  EXPECT_THROW(await(deletePath(at("gone"))), AppError);
}

using Naming = TempTree;

TEST_F(Naming, TypedNamesAreCheckedAndNothingIsReplaced) {
  file("d/a.txt", "a");
  file("d/b.txt", "b");
  // The explicit length of 3 keeps the NUL inside the string. As a C path such a name would end at
  // the NUL and mean just "x".
  for (const QString &bad :
       {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("x/y"), QStringLiteral("../b"),
        QString::fromUtf16(u"x\u0000y", 3), QStringLiteral("x\ny")}) {
    EXPECT_THROW(renameEntry(at("d/a.txt"), bad), AppError) << bad.toStdString();
    EXPECT_THROW(createFolder(at("d"), bad), AppError) << bad.toStdString();
  }
  // A typed name that is taken is refused, whereas a move into a folder would pick a suffix.
  EXPECT_FALSE(errorOf([&] { renameEntry(at("d/a.txt"), QStringLiteral("b.txt")); }).isEmpty());
  EXPECT_EQ(read(at("d/a.txt")), "a");
  EXPECT_EQ(read(at("d/b.txt")), "b");
  EXPECT_EQ(renameEntry(at("d/a.txt"), QStringLiteral("새 이름.txt")), at("d/새 이름.txt"));
  EXPECT_EQ(read(at("d/새 이름.txt")), "a");
  // Renaming an entry to its present name succeeds and changes nothing, so the entry must not
  // count as its own conflict.
  EXPECT_EQ(renameEntry(at("d/b.txt"), QStringLiteral("b.txt")), at("d/b.txt"));
  EXPECT_EQ(listing(at("d")), (QStringList{"b.txt", "새 이름.txt"}));
}

// A taken folder name gets a suffix, but a missing parent is an error and isn't created. In the
// final listing "(1)" comes first because a space sorts before the slash that ends a folder's
// name.
TEST_F(Naming, NewFoldersTakeAFreeName) {
  dir("d");
  EXPECT_EQ(createFolder(at("d"), QStringLiteral("새 폴더")), at("d/새 폴더"));
  EXPECT_EQ(createFolder(at("d"), QStringLiteral("새 폴더")), at("d/새 폴더 (1)"));
  EXPECT_THROW(createFolder(at("missing"), QStringLiteral("x")), AppError);
  EXPECT_EQ(listing(at("d")), (QStringList{"새 폴더 (1)/", "새 폴더/"}));
}

using Listing = TempTree;

TEST_F(Listing, DropsLinksAndSpecialFiles) {
  file("d/a.txt", "12345");
  dir("d/sub");
  link(at("d/a.txt"), "d/l");
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("d/fifo")).constData(), 0600), 0);
  auto entries = listFolder(at("d"));
  std::sort(entries.begin(), entries.end(), [](auto &x, auto &y) { return x.name < y.name; });
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].path, at("d/a.txt"));
  EXPECT_FALSE(entries[0].isDir);
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_TRUE(entries[0].modified.has_value());
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isDir);
  EXPECT_THROW(listFolder(at("missing")), AppError);
}

using Searching = TempTree;

// Matching ignores case ("xABy" matches "ab") and looks at each entry's own name. Hidden folders
// aren't entered, so ".trash/ab.txt" is absent. The link "ablink" is a result itself but isn't
// followed, or "hidden-ab.txt" would appear a second time below it.
TEST_F(Searching, MatchesNamesBelowTheFolderAndSkipsHiddenOnes) {
  file("sub/xABy.txt");
  file("sub/deeper/ab-folder/inner-ab.txt");
  file(".trash/ab.txt");
  file(".ab.txt");
  file("$Recycle.Bin/ab.txt");
  file("$ab.txt");
  file("other.txt");
  file("linked/hidden-ab.txt");
  link(at("linked"), "sub/ablink");
  const SearchResult r = searchSync(at(""), QStringLiteral("ab"));
  EXPECT_FALSE(r.capped);
  QStringList got = r.paths;
  std::sort(got.begin(), got.end());
  // Dot-files are hidden here; "$" names are ordinary ones.
  EXPECT_EQ(got, (QStringList{at("$Recycle.Bin/ab.txt"), at("$ab.txt"), at("linked/hidden-ab.txt"),
                              at("sub/ablink"), at("sub/deeper/ab-folder"),
                              at("sub/deeper/ab-folder/inner-ab.txt"), at("sub/xABy.txt")}));
  // A missing folder gives an empty result here, where listFolder throws.
  EXPECT_TRUE(await(searchPaths(at("missing"), QStringLiteral("a"))).paths.isEmpty());
}

TEST_F(Searching, StopsAtThreeHundredResults) {
  for (int i = 0; i < 400; ++i)
    file(QStringLiteral("m/match%1.txt").arg(i));
  const SearchResult r = searchSync(at("m"), QStringLiteral("match"));
  EXPECT_EQ(r.paths.size(), 300);
  EXPECT_TRUE(r.capped);
  // The same 400 files are searched, but only 11 match, so nothing is cut off and the flag stays
  // false.
  const SearchResult exact = searchSync(at("m"), QStringLiteral("match39"));
  EXPECT_EQ(exact.paths.size(), 11); // match39 and match390..399
  EXPECT_FALSE(exact.capped);
}

TEST_F(Searching, AndInfoStopAfterFiftyThousandEntries) {
  // 50,010 entries: 100 folders of 500 files, plus ten files at the top.
  for (int d = 0; d < 100; ++d) {
    const QByteArray dirPath = QFile::encodeName(at(QStringLiteral("big/d%1").arg(d)));
    QDir().mkpath(QFile::decodeName(dirPath));
    // These 499 files and their folder make 500 entries; 100 such folders give 50,000, and the ten
    // files at the top bring the total to 50,010.
    for (int f = 0; f < 499; ++f) {
      const QByteArray p = dirPath + "/f" + QByteArray::number(f);
      const int fd = ::open(p.constData(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, "ab", 2), 2);
      ::close(fd);
    }
  }
  for (int f = 0; f < 10; ++f)
    file(QStringLiteral("big/top%1").arg(f), "ab");
  const PathInfo info = await(pathInfo(at("big")));
  EXPECT_TRUE(info.capped);
  EXPECT_TRUE(info.isDir);
  // Folders and files count towards the same limit.
  EXPECT_EQ(info.dirs + info.files, kInfoMaxExamined);
  // Each file holds two bytes, so this holds whichever entries were reached before the stop.
  EXPECT_EQ(info.bytes, 2 * info.files);
  // Nothing matches "zzz", so the flag can come only from the number of entries examined, not from
  // the limit on results.
  EXPECT_TRUE(searchSync(at("big"), QStringLiteral("zzz")).capped);
}

using Info = TempTree;

TEST_F(Info, CountsFoldersFilesAndBytes) {
  file("d/a.txt", "12345");
  file("d/s/b.txt", "123");
  dir("d/s/t");
  link(at("d/a.txt"), "d/l");
  const struct timespec times[2] = {{0, 0}, {1'600'000'000, 250'000'000}};
  // Set after the contents are in place, because adding an entry updates the folder's own
  // modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at("d")).constData(), times, 0), 0);
  const PathInfo d = pathInfoSync(at("d"));
  EXPECT_TRUE(d.isDir);
  EXPECT_FALSE(d.capped);
  // Counts "s" and "s/t" but not "d" itself. The link adds neither a file nor bytes, leaving 5 + 3
  // = 8.
  EXPECT_EQ(d.dirs, 2);
  EXPECT_EQ(d.files, 2);
  EXPECT_EQ(d.bytes, 8);
  // 1,600,000,000 seconds and 250,000,000 nanoseconds make 1,600,000,000,250 milliseconds, so the
  // fraction of a second must survive.
  EXPECT_EQ(d.modified, Instant::fromMillis(1'600'000'000'250));
  const PathInfo f = pathInfoSync(at("d/a.txt"));
  EXPECT_FALSE(f.isDir);
  // A file given directly counts as its own single file.
  EXPECT_EQ(f.files, 1);
  EXPECT_EQ(f.dirs, 0);
  EXPECT_EQ(f.bytes, 5);
  EXPECT_THROW(pathInfoSync(at("gone")), AppError);
}
