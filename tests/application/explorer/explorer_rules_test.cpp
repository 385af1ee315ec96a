/*
 * Checks the explorer's rules against fixed inputs and spelled-out results: classing, hiding and
 * sorting entries, labels and proposed names, history, settings, paths and the drive list. Most
 * cases call a function directly on values built in memory by the file and dir helpers. Cases
 * about links and disk labels build a real tree in a QTemporaryDir, which is removed when the test
 * ends. The two larger ordering tests generate names from a fixed seed, so a failure repeats on
 * the next run. Tests whose expected text depends on the language call setAppLang first.
 */
#include "application/explorer/drive_list.h"
#include "application/explorer/explorer_listing.h"
#include "application/explorer/explorer_rules.h"
#include "core/i18n/tr.h"
#include "core/util/natural_order.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

namespace parvel::explorer {
namespace {

// Creates the parent folders first, so a test can name a nested path directly. ASSERT_TRUE needs a
// function returning void, and its failure leaves only this helper: the calling test goes on. With
// mtimeSecs at 0 the file keeps the time the system gave it.
void touch(const QString &path, int bytes = 0, qint64 mtimeSecs = 0) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(bytes, 'x'));
  if (mtimeSecs > 0)
    f.setFileTime(QDateTime::fromSecsSinceEpoch(mtimeSecs), QFileDevice::FileModificationTime);
}

QStringList names(const QList<Entry> &entries) {
  QStringList out;
  for (const Entry &e : entries)
    out << e.name;
  return out;
}

// Builds an entry in memory only; nothing is created under /x. With secs at 0 the modified time
// stays unset, and a size of -1 stands for one that is not known, so both cases can be sorted
// against real values.
Entry file(const QString &name, qint64 size = 0, qint64 secs = 0) {
  Entry e;
  e.name = name;
  e.path = QStringLiteral("/x/") + name;
  e.size = size;
  if (secs)
    e.modified = Instant::fromMillis(secs * 1000);
  return e;
}
Entry dir(const QString &name) {
  Entry e = file(name);
  e.isDir = true;
  return e;
}

// The extension is compared without regard to case, so "a.PDF" is pdf and "a.CBZ" is zip. A name
// with no dot, or with nothing after its dot, has no extension to look up and falls to "other".
TEST(ExplorerRules, ClassesByExtension) {
  const std::pair<const char *, const char *> cases[] = {
      {"a.txt", "txt"},    {"a.MD", "txt"},     {"a.markdown", "txt"}, {"a.log", "txt"},
      {"a.text", "txt"},   {"a.PDF", "pdf"},    {"a.epub", "epub"},    {"a.zip", "zip"},
      {"a.CBZ", "zip"},    {"a.png", "image"},  {"a.jpeg", "image"},   {"a.webp", "image"},
      {"a.docx", "other"}, {"README", "other"}, {"a.", "other"}};
  for (const auto &[name, cls] : cases)
    EXPECT_EQ(classOf(QString::fromUtf8(name)), QString::fromUtf8(cls)) << name;
}

// On this platform the dot-files are hidden, and only they: "$" names and
// the system files of other platforms are ordinary entries.
TEST(ExplorerRules, HiddenNames) {
  for (const char *n : {".bashrc", ".config", ".", ".parvel-part-1-x"})
    EXPECT_TRUE(isHiddenName(QString::fromUtf8(n))) << n;
  for (const char *n : {"$Recycle.Bin", "$notes.txt", "System Volume Information", "pagefile.sys",
                        "PageFile.SYS", "hiberfil.sys", "dumpstack.log", "a$", "a.txt", "a."})
    EXPECT_FALSE(isHiddenName(QString::fromUtf8(n))) << n;
}

TEST(ExplorerRules, FoldersFirstThenFilesByTheSortKey) {
  // The sizes and times are picked so that each of the four sort keys gives a different file
  // order, and a mixed-up key cannot pass. The folders keep one order throughout, and
  // ".hidden.txt" is missing from every result because arrange drops hidden names.
  const QList<Entry> in = {file(QStringLiteral("b10.txt"), 5, 300),  dir(QStringLiteral("z")),
                           file(QStringLiteral("b2.epub"), 50, 100), dir(QStringLiteral("A2")),
                           file(QStringLiteral("c.pdf"), 20, 200),   dir(QStringLiteral("A10")),
                           file(QStringLiteral(".hidden.txt"), 1),   file(QStringLiteral("img.png"), -1)};
  // Digits compare as numbers: 2 comes before 10, so A2 precedes A10 and b2.epub precedes b10.txt,
  // where a plain text compare would reverse both pairs.
  EXPECT_EQ(names(arrange(in, QStringLiteral("name"), {})),
            (QStringList{"A2", "A10", "z", "b2.epub", "b10.txt", "c.pdf", "img.png"}));
  // Classes are ordered by their own names: epub, image, pdf, txt. That puts img.png before c.pdf
  // although its name sorts later.
  EXPECT_EQ(names(arrange(in, QStringLiteral("type"), {})),
            (QStringList{"A2", "A10", "z", "b2.epub", "img.png", "c.pdf", "b10.txt"}));
  // Largest first: 50, 20, 5, and the unknown size -1 at the end.
  EXPECT_EQ(names(arrange(in, QStringLiteral("size"), {})),
            (QStringList{"A2", "A10", "z", "b2.epub", "c.pdf", "b10.txt", "img.png"}));
  // Newest first: 300, 200, 100, and the entry without a time at the end.
  EXPECT_EQ(names(arrange(in, QStringLiteral("date"), {})),
            (QStringList{"A2", "A10", "z", "b10.txt", "c.pdf", "b2.epub", "img.png"}));
  // A filter keeps every folder; an empty one every file.
  EXPECT_EQ(names(arrange(in, QStringLiteral("name"), {QStringLiteral("image")})),
            (QStringList{"A2", "A10", "z", "img.png"}));
}

// The listing sorts names through keys built once per name: the folders and
// the files it puts in name order stand exactly as naturalCompare orders them.
TEST(ExplorerRules, NameOrderIsNaturalCompareOrder) {
  // Joined at random, the pieces give numbers with and without leading zeros, both cases of a
  // letter, punctuation, Hangul and a full-width sign, often several in one name.
  const QStringList pieces = {QStringLiteral("0"),  QStringLiteral("007"),  QStringLiteral("7"),
                              QStringLiteral("10"), QStringLiteral("a"),    QStringLiteral("A"),
                              QStringLiteral("_"),  QStringLiteral(" "),    QStringLiteral("제"),
                              QStringLiteral("화"), QStringLiteral(".txt"), QString(QChar(0xFF01))};
  QList<Entry> in;
  quint32 seed = 99;
  for (int i = 0; i < 600; ++i) {
    QString name;
    for (int k = 0; k < 1 + i % 4; ++k) {
      // Unsigned arithmetic wraps at 32 bits by definition, so the sequence is the same on every
      // machine. The low bits of such a generator repeat after a short period, which is why the
      // pick below uses the value shifted right by 8.
      seed = seed * 1103515245u + 12345u;
      name += pieces[int((seed >> 8) % quint32(pieces.size()))];
    }
    // Every third entry is a folder, giving 200 folders and 400 files. Files take only seven sizes
    // and five times, so many tie under the size and date keys.
    in.append(i % 3 == 0 ? dir(name) : file(name, i % 7, 100 + i % 5));
  }
  const auto naturalLess = [](const Entry &a, const Entry &b) { return naturalCompare(a.name, b.name) < 0; };
  for (const char *sort : {"name", "type", "size", "date"}) {
    SCOPED_TRACE(sort);
    // The result holds indexes into the input, not entries, so it must be read back through in.
    const QList<int> order = arrangedOrder(in, QString::fromLatin1(sort));
    QList<Entry> dirs, files;
    for (int i : order)
      (in[i].isDir ? dirs : files).append(in[i]);
    // No row may be lost. A name that begins with the ".txt" piece counts here too, although
    // arrange would leave it out as hidden.
    ASSERT_EQ(dirs.size() + files.size(), in.size());
    EXPECT_TRUE(std::is_sorted(dirs.begin(), dirs.end(), naturalLess));
    // If the first dirs.size() positions are all folders, no file can stand among them, since the
    // counts already add up.
    for (qsizetype k = 0; k < dirs.size(); ++k)
      ASSERT_TRUE(in[order[k]].isDir) << "folders first";
    if (QLatin1String(sort) == "name") {
      EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), naturalLess));
    } else if (QLatin1String(sort) == "type") {
      // Within one class the names must again be in natural order. For size and date only the
      // folders are checked in this loop.
      EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), [&](const Entry &a, const Entry &b) {
        const QString ca = classOf(a.name), cb = classOf(b.name);
        return ca != cb ? ca < cb : naturalLess(a, b);
      }));
    }
  }
}

// Names that tie under the natural order (digits with leading zeros, capitals)
// or share a long start are ordered exactly as the natural compare and then
// their code units order them, whatever the sort keys' first bytes hold.
TEST(ExplorerRules, NameOrderBreaksNaturalTiesByCodeUnits) {
  // "0", "007" and "7" meet in names that differ only by leading zeros, "long name " repeated
  // makes long common beginnings, and "\x01" brings in a very low code unit.
  const QStringList pieces = {QStringLiteral("0"),   QStringLiteral("007"), QStringLiteral("7"),
                              QStringLiteral("a"),   QStringLiteral("A"),   QStringLiteral("제12화"),
                              QStringLiteral("제"),  QStringLiteral("x"),   QStringLiteral("long name "),
                              QStringLiteral("\x01")};
  QList<Entry> in;
  quint32 seed = 7;
  for (int i = 0; i < 800; ++i) {
    QString name;
    for (int k = 0; k < 1 + i % 5; ++k) {
      seed = seed * 1103515245u + 12345u;
      name += pieces[int((seed >> 8) % quint32(pieces.size()))];
    }
    in.append(i % 4 == 0 ? dir(name) : file(name, 1, 100));
  }
  QList<int> dirs, files;
  for (int i = 0; i < int(in.size()); ++i)
    (in[i].isDir ? dirs : files).append(i);
  // Two names compare equal here only if they are the same string. Repeated names may therefore
  // land in either order, and the test compares names rather than indexes so that this makes no
  // difference.
  const auto less = [&](int a, int b) {
    const int r = naturalCompare(in[a].name, in[b].name);
    return r != 0 ? r < 0 : in[a].name.compare(in[b].name, Qt::CaseSensitive) < 0;
  };
  std::sort(dirs.begin(), dirs.end(), less);
  std::sort(files.begin(), files.end(), less);
  QStringList expected, got;
  // Sorting folders and files apart and joining them gives the expected order without using the
  // code under test.
  for (int i : dirs + files)
    expected << in[i].name;
  for (int i : arrangedOrder(in, QStringLiteral("name")))
    got << in[i].name;
  EXPECT_EQ(got, expected);
}

TEST(ExplorerRules, ByteCountsAndSizeLabels) {
  // The values sit on the unit borders: 1023 is still bytes and 1024 is 1KB. KB has no decimals,
  // MB one and GB two.
  const std::pair<qint64, const char *> bytes[] = {
      {0, "0B"}, {1023, "1023B"}, {1024, "1KB"}, {1'048'576, "1.0MB"}, {1'073'741'824, "1.00GB"}};
  for (const auto &[n, text] : bytes)
    EXPECT_EQ(fmtBytes(n), QString::fromUtf8(text)) << n;
  // Unlike fmtBytes, the size label starts at KB, so 0 reads "0KB". An unknown size of -1 gives an
  // empty label, and 1536 bytes, which is 1.5 KB, reads "2KB".
  const std::pair<qint64, const char *> labels[] = {
      {-1, ""}, {0, "0KB"}, {1536, "2KB"}, {1'048'576, "1.0MB"}};
  for (const auto &[n, text] : labels)
    EXPECT_EQ(sizeLabel(n), QString::fromUtf8(text)) << n;
}

// A trailing slash does not count as a level of its own. The root has no parent folder, so it
// gives nullopt, which stands for the drive list.
TEST(ExplorerRules, GoingUpClimbsToTheRootThenTheDriveList) {
  EXPECT_EQ(upTarget(QStringLiteral("/home/u/Books")), QStringLiteral("/home/u"));
  EXPECT_EQ(upTarget(QStringLiteral("/home/u/Books/")), QStringLiteral("/home/u"));
  EXPECT_EQ(upTarget(QStringLiteral("/home")), QStringLiteral("/"));
  EXPECT_EQ(upTarget(QStringLiteral("/")), std::nullopt);
}

// Pushing "0" to "60" makes 61 entries, so the oldest, "0", falls out and "1" becomes the first.
// Passing false skips the limit for that push, and the size reaches 61.
TEST(ExplorerRules, HistoryKeepsSixtyWhenLimited) {
  History h;
  for (int i = 0; i < 61; ++i)
    h.push(QString::number(i));
  EXPECT_EQ(h.size(), 60);
  EXPECT_EQ(h.items().first(), QStringLiteral("1"));
  h.push(std::nullopt, false);
  EXPECT_EQ(h.size(), 61);
  // The outer optional says that an entry was popped and the inner one holds its path. Here the
  // entry exists but has no path, which must stay distinct from having popped nothing.
  EXPECT_EQ(h.pop(), std::optional<std::optional<QString>>(std::optional<QString>()));
  EXPECT_EQ(*h.pop(), QStringLiteral("60"));
}

TEST(ExplorerRules, SettingsOfWrongTypesReadAsDefaults) {
  QJsonObject o;
  o.insert(QStringLiteral("path"), 5);
  o.insert(QStringLiteral("favs"), QStringLiteral("not a list"));
  // A list is read item by item: the string is kept and the number is dropped, so one bad item
  // does not discard the whole filter.
  o.insert(QStringLiteral("filter"), QJsonArray{QStringLiteral("pdf"), 3});
  o.insert(QStringLiteral("sort"), QJsonArray{});
  const Settings s = Settings::fromJson(o);
  EXPECT_EQ(s.path, std::nullopt);
  EXPECT_TRUE(s.favs.isEmpty());
  EXPECT_EQ(s.sort, QStringLiteral("name"));
  EXPECT_EQ(s.filter, QSet<QString>{QStringLiteral("pdf")});
  // Unset paths are written as null. "home" was never in the input and is still null on the way
  // out.
  const QJsonObject back = s.toJson();
  EXPECT_TRUE(back.value(QStringLiteral("path")).isNull());
  EXPECT_TRUE(back.value(QStringLiteral("home")).isNull());
}

TEST(ExplorerRules, ZipNameProposals) {
  setAppLang(AppLang::ko);
  // The flag decides whether the part after the last dot belongs to the name: true keeps "a.b"
  // whole, false cuts "notes.txt" to "notes".
  EXPECT_EQ(zipProposal({QStringLiteral("/x/a.b")}, true), QStringLiteral("a.b"));
  EXPECT_EQ(zipProposal({QStringLiteral("/x/notes.txt")}, false), QStringLiteral("notes"));
  // Several paths take the stem of the first and the number of the others: three paths give "one"
  // and 2.
  EXPECT_EQ(
      zipProposal({QStringLiteral("/x/one.txt"), QStringLiteral("/x/two.txt"), QStringLiteral("/x/3.txt")},
                  false),
      QStringLiteral("one 외 2"));
}

TEST(ExplorerRules, StatusLineInItsOrder) {
  setAppLang(AppLang::ko);
  StatusInput in;
  in.searchShown = true;
  in.query = QStringLiteral("ab");
  in.dirs = 1;
  in.files = 3;
  in.capped = true;
  in.selected = 2;
  in.clipboard = 2;
  EXPECT_EQ(
      statusLine(in),
      QStringLiteral("검색 \"ab\" — 폴더 1 · 파일 3 (상한 도달 — 더 구체적으로) · 2개 선택 · 클립보드 2개"));
  EXPECT_EQ(statusLine(StatusInput{}), QStringLiteral("폴더 0 · 파일 0"));
}

TEST(ExplorerRules, RelativeFolderOfSearchResults) {
  // The root and the file's own name are cut off, leaving the folder between them. A file directly
  // in the root gives an empty string, and a root that already ends in a slash, "/" included, must
  // not cost the result a character.
  EXPECT_EQ(relativeFolder(QStringLiteral("/r/a/b/x.txt"), QStringLiteral("/r")), QStringLiteral("a/b"));
  EXPECT_EQ(relativeFolder(QStringLiteral("/r/x.txt"), QStringLiteral("/r/")), QString());
  EXPECT_EQ(relativeFolder(QStringLiteral("/a/x.txt"), QStringLiteral("/")), QStringLiteral("a"));
}

// A link to a folder makes the folder reach into itself only by its canonical path.
TEST(ExplorerRules, PastingIntoItselfIsJudgedOnCanonicalPathsWithASlashBoundary) {
  QTemporaryDir t;
  const QString root = t.path();
  QDir().mkpath(root + QStringLiteral("/books/sub"));
  // "books2" begins with the same letters as "books" without being inside it, so a bare prefix
  // test would wrongly refuse the paste.
  QDir().mkpath(root + QStringLiteral("/books2"));
  ASSERT_EQ(::symlink(QFile::encodeName(root + QStringLiteral("/books/sub")).constData(),
                      QFile::encodeName(root + QStringLiteral("/via")).constData()),
            0);
  EXPECT_TRUE(pastesIntoItself(root + QStringLiteral("/books"), root + QStringLiteral("/books")));
  EXPECT_TRUE(pastesIntoItself(root + QStringLiteral("/books"), root + QStringLiteral("/books/sub")));
  // As text "/via" lies outside "/books"; only resolving the link shows that it leads to
  // "/books/sub".
  EXPECT_TRUE(pastesIntoItself(root + QStringLiteral("/books"), root + QStringLiteral("/via")));
  EXPECT_FALSE(pastesIntoItself(root + QStringLiteral("/books"), root + QStringLiteral("/books2")));
  EXPECT_FALSE(pastesIntoItself(root + QStringLiteral("/books/sub"), root + QStringLiteral("/books")));
}

TEST(ExplorerListing, LinksAreListedByWhatTheyPointToAndADanglingOneIsAFile) {
  QTemporaryDir t;
  const QString root = t.path();
  QDir().mkpath(root + QStringLiteral("/real"));
  touch(root + QStringLiteral("/real/inside.txt"), 3);
  touch(root + QStringLiteral("/target.txt"), 2048);
  auto link = [&](const QString &to, const QString &name) {
    ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(root + u'/' + name).constData()),
              0);
  };
  link(root + QStringLiteral("/real"), QStringLiteral("dirlink"));
  link(root + QStringLiteral("/target.txt"), QStringLiteral("filelink.txt"));
  link(root + QStringLiteral("/nowhere"), QStringLiteral("dangling.txt"));
  const QList<Entry> listed = listFolderSync(root, QStringLiteral("name"), {});
  // "dirlink" sorts among the folders because its target is one. The dangling link has no target
  // to ask, so it stands among the files with size -1.
  EXPECT_EQ(names(listed), (QStringList{"dirlink", "real", "dangling.txt", "filelink.txt", "target.txt"}));
  EXPECT_TRUE(listed[0].isDir && listed[0].isLink);
  EXPECT_TRUE(!listed[2].isDir && listed[2].dangling && listed[2].size == -1);
  // The size is that of the target file, not the length of the link itself.
  EXPECT_EQ(listed[3].size, 2048);

  // The search walk never enters the folder link: "inside" is found once.
  const SearchOutcome found = searchSync(root, QStringLiteral("INSIDE"), {});
  ASSERT_EQ(found.entries.size(), 1);
  EXPECT_EQ(found.entries[0].path, root + QStringLiteral("/real/inside.txt"));
  // A link is found by its name and shown as what it points to.
  const SearchOutcome links = searchSync(root, QStringLiteral("link"), {});
  EXPECT_EQ(names(links.entries), (QStringList{"dirlink", "filelink.txt"}));
  EXPECT_TRUE(links.entries[0].isDir);
}

TEST(DriveList, HomeRootAndPickedMountsWithLabels) {
  setAppLang(AppLang::en);
  // Each line gives device, mount point and type, with a space in a path written as octal \040.
  // The proc and tmpfs mounts, /srv/data and the bare /mnt must be left out, and /mnt/backup,
  // mounted twice, must appear once.
  const QByteArray mounts = "proc /proc proc rw 0 0\n"
                            "/dev/vda / ext4 rw 0 0\n"
                            "/dev/sdb1 /media/u/My\\040Stick vfat rw 0 0\n"
                            "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
                            "/dev/sdd1 /run/media/u/CARD exfat rw 0 0\n"
                            "tmpfs /mnt/ram tmpfs rw 0 0\n"
                            "/dev/sde1 /srv/data ext4 rw 0 0\n"
                            "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
                            "/dev/loop0 /mnt ext4 rw 0 0\n";
  const QHash<QString, QString> labels = {{QStringLiteral("/dev/sdc1"), QStringLiteral("Backup Disk")}};
  const QList<Drive> drives = drivesFromMounts(mounts, QStringLiteral("/home/u"), labels);
  // A disk label found for the device wins, so /dev/sdc1 shows "Backup Disk"; without one the last
  // part of the mount path is used, as with "CARD".
  const QList<Drive> expected = {{QStringLiteral("/home/u"), QStringLiteral("Home folder")},
                                 {QStringLiteral("/"), QStringLiteral("(root)")},
                                 {QStringLiteral("/media/u/My Stick"), QStringLiteral("My Stick")},
                                 {QStringLiteral("/mnt/backup"), QStringLiteral("Backup Disk")},
                                 {QStringLiteral("/run/media/u/CARD"), QStringLiteral("CARD")}};
  EXPECT_EQ(drives, expected);
  setAppLang(AppLang::ko);
  // This machine's own list starts with home and "/".
  const QList<Drive> mine = systemDrives();
  ASSERT_GE(mine.size(), 2);
  EXPECT_EQ(mine[1].path, QStringLiteral("/"));
}

TEST(DriveList, LabelsFromTheByLabelFolder) {
  QTemporaryDir t;
  touch(t.filePath(QStringLiteral("sdz9")));
  QDir().mkpath(t.filePath(QStringLiteral("by-label")));
  // The target is relative to the by-label folder, so "../sdz9" reaches the file made above. The
  // link's name holds the literal characters \x20, which must be decoded to a space in the label.
  ASSERT_EQ(
      ::symlink("../sdz9", QFile::encodeName(t.filePath(QStringLiteral("by-label/My\\x20Disk"))).constData()),
      0);
  const QHash<QString, QString> labels = readDiskLabels(t.filePath(QStringLiteral("by-label")));
  // The labels are keyed by the canonical path of the device, not by the link, so the lookup
  // resolves the path in the same way.
  EXPECT_EQ(labels.value(QFileInfo(t.filePath(QStringLiteral("sdz9"))).canonicalFilePath()),
            QStringLiteral("My Disk"));
}

} // namespace
} // namespace parvel::explorer
