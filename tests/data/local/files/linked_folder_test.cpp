// Every explorer command and the library scan, run in a folder reached
// through a symbolic link, do exactly what they do in the real folder; links
// below the folder and in an archive still lead nowhere outside it.
#include "core/archive/zip_reader.h"
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/library_scanner.h"
#include "support/zip_builder.h"
#include "tree.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/stat.h>

using namespace parvel;
using namespace parvel::fileops;
using parvel::fixture::ZipBuilder;
using parvel::test::TempTree;

namespace {

// <tmp>/real holds book.zip, doc.txt, Comic/p1.jpg, Comic/escape (a link to
// <tmp>/outside) and an empty dest/; <tmp>/outside holds secret.txt.
// <tmp>/home holds the links the folder is reached through.
struct Fixture {
  // Removes the whole tree when the Fixture goes out of scope, so whatever a command leaves behind
  // goes with it.
  QTemporaryDir tmp;
  QString real() const { return tmp.path() + QStringLiteral("/real"); }
  QString outside() const { return tmp.path() + QStringLiteral("/outside"); }

  Fixture() {
    EXPECT_TRUE(QDir().mkpath(real() + QStringLiteral("/Comic")));
    EXPECT_TRUE(QDir().mkpath(real() + QStringLiteral("/dest")));
    EXPECT_TRUE(QDir().mkpath(outside()));
    EXPECT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/home")));
    write(real() + QStringLiteral("/doc.txt"), "document");
    write(real() + QStringLiteral("/Comic/p1.jpg"), "page");
    write(outside() + QStringLiteral("/secret.txt"), "secret");
    // This link holds an absolute target, so it still points at outside after the move row carries
    // it to dest/Comic.
    EXPECT_TRUE(QFile::link(outside(), real() + QStringLiteral("/Comic/escape")));
    // An archive's own link, and an entry that would be written through it.
    ZipBuilder()
        .stored("a.txt", "a")
        .deflated("sub/b.txt", "b")
        .add({.name = "lnk", .data = "../../outside", .method = 0, .unixMode = S_IFLNK | 0777})
        .stored("lnk/x.txt", "through the link")
        .writeTo(real() + QStringLiteral("/book.zip"));
  }

  // Creates or truncates the file; its folder must already exist, which is why the constructor
  // makes the folders first. The data is flushed when `f` is destroyed on return.
  static void write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

// How the folder is reached.
struct Way {
  const char *name;
  // Makes the way in and returns the folder's path as the explorer holds it.
  std::function<QString(const Fixture &)> make;
};

// The rows reuse the name linkdocs, so each `make` needs a Fixture of its own: a second link of
// that name in one tree could not be created.
const Way kWays[] = {
    {"the real folder", [](const Fixture &f) { return f.real(); }},
    {"an absolute link",
     [](const Fixture &f) {
       const QString link = f.tmp.path() + QStringLiteral("/home/linkdocs");
       EXPECT_TRUE(QFile::link(f.real(), link));
       return link;
     }},
    {"a relative link",
     [](const Fixture &f) {
       const QString link = f.tmp.path() + QStringLiteral("/home/linkdocs");
       // A relative target is resolved from the folder that holds the link, not from the working
       // directory: home/../real is <tmp>/real.
       EXPECT_EQ(::symlink("../real", QFile::encodeName(link).constData()), 0);
       return link;
     }},
    {"a link to a link",
     [](const Fixture &f) {
       const QString first = f.tmp.path() + QStringLiteral("/home/linkdocs");
       EXPECT_EQ(::symlink("../real", QFile::encodeName(first).constData()), 0);
       const QString second = f.tmp.path() + QStringLiteral("/home/again");
       // Two hops are needed here: again leads to linkdocs beside it, which leads to ../real.
       EXPECT_EQ(::symlink("linkdocs", QFile::encodeName(second).constData()), 0);
       return second;
     }},
    {"a folder below a linked one",
     [](const Fixture &f) {
       // Here the last part of the path, real, is a true folder and only its parent is a link. The
       // link also makes a cycle, since home lies inside its own target, but real does not contain
       // home, so a walk from real never meets it.
       EXPECT_TRUE(QFile::link(f.tmp.path(), f.tmp.path() + QStringLiteral("/home/top")));
       return f.tmp.path() + QStringLiteral("/home/top/real");
     }},
};

// A returned path as seen from the folder: "<folder>/name" stays "name"; a
// path anywhere else is shown whole (so it never matches a row).
QString fromFolder(const QString &folder, const QString &path) {
  // The added slash keeps a sibling such as <folder>2/x from matching. A command handed
  // home/linkdocs must answer in that spelling: an answer of <tmp>/real/book counts as elsewhere
  // and fails the row.
  if (path.startsWith(folder + u'/'))
    return path.mid(folder.size() + 1);
  return QStringLiteral("elsewhere: ") + path;
}

// Gives the archive's file name and its entries in index order, unsorted, so the rows also pin the
// order in which entries were written.
QString entriesOf(const QString &archive) {
  QStringList names;
  for (const ZipEntryInfo &e : ZipIndex::readSync(archive).entries)
    names << e.name;
  return archive.section(u'/', -1) + u'[' + names.join(u' ') + u']';
}

// `answer` is compared with what `run` returns, while `added` and `removed` are the difference
// from kBefore. A row with both lists empty therefore claims that the tree is unchanged.
struct Command {
  const char *name;
  // Runs the command in the folder and returns what it answers.
  std::function<QString(const QString &folder)> run;
  QString answer;
  QStringList added, removed; // in the real folder, as TempTree::listing gives them
};

// Entries are matched as whole strings, so a `removed` list must repeat the slash or arrow exactly
// and name a folder's contents as well as the folder.
const QStringList kBefore = {"Comic/", "Comic/escape -> outside", "Comic/p1.jpg", "book.zip", "dest/",
                             "doc.txt"};

std::vector<Command> commands() {
  // The rows differ in what becomes of a link. Extracting leaves book/lnk with no arrow, so not as
  // a link, and no lnk/x.txt; zipping and copying Comic drop escape; moving keeps it as a link.
  return {
      {"extract",
       [](const QString &d) { return fromFolder(d, unzipPath(d + "/book.zip").result()); },
       "book",
       {"book/", "book/a.txt", "book/lnk", "book/sub/", "book/sub/b.txt"},
       {}},
      {"zip a folder",
       [](const QString &d) { return entriesOf(d + '/' + fromFolder(d, zipPath(d + "/Comic").result())); },
       "Comic.zip[Comic/p1.jpg]",
       {"Comic.zip"},
       {}},
      {"zip the selection",
       [](const QString &d) {
         // doc.txt is expected ahead of Comic/p1.jpg, which is the order of the selection and not
         // the sorted one.
         return entriesOf(d + '/' +
                          fromFolder(d, zipManyPaths({d + "/doc.txt", d + "/Comic"}, d, "both").result()));
       },
       "both.zip[doc.txt Comic/p1.jpg]",
       {"both.zip"},
       {}},
      {"copy a file",
       [](const QString &d) { return fromFolder(d, copyPath(d + "/doc.txt", d + "/dest").result()); },
       "dest/doc.txt",
       {"dest/doc.txt"},
       {}},
      {"copy a folder",
       [](const QString &d) { return fromFolder(d, copyPath(d + "/Comic", d + "/dest").result()); },
       "dest/Comic",
       {"dest/Comic/", "dest/Comic/p1.jpg"},
       {}},
      {"copy beside itself",
       [](const QString &d) { return fromFolder(d, copyPath(d + "/doc.txt", d).result()); },
       "doc (1).txt",
       {"doc (1).txt"},
       {}},
      {"move",
       [](const QString &d) { return fromFolder(d, movePath(d + "/Comic", d + "/dest").result()); },
       "dest/Comic",
       {"dest/Comic/", "dest/Comic/escape -> outside", "dest/Comic/p1.jpg"},
       {"Comic/", "Comic/escape -> outside", "Comic/p1.jpg"}},
      {"move into itself",
       [](const QString &d) {
         // Caught here so that the refusal becomes the expected answer; left to the test's own
         // handler it would read "failed: " plus a message.
         try {
           movePathSync(d + "/Comic", d + "/Comic");
           return QStringLiteral("moved");
         } catch (const AppError &) {
           return QStringLiteral("refused");
         }
       },
       "refused",
       {},
       {}},
      {"rename",
       [](const QString &d) { return fromFolder(d, renameEntry(d + "/doc.txt", "이름.txt")); },
       "이름.txt",
       {"이름.txt"},
       {"doc.txt"}},
      {"delete",
       [](const QString &d) {
         // There is no result to read, but the wait is still needed: the test lists the tree as
         // soon as `run` returns.
         deletePath(d + "/Comic").waitForFinished();
         return QStringLiteral("deleted");
       },
       "deleted",
       {},
       {"Comic/", "Comic/escape -> outside", "Comic/p1.jpg"}},
      {"new folder",
       [](const QString &d) { return fromFolder(d, createFolder(d, "새 폴더")); },
       "새 폴더",
       {"새 폴더/"},
       {}},
      {"new folder, name taken",
       [](const QString &d) { return fromFolder(d, createFolder(d, "dest")); },
       "dest (1)",
       {"dest (1)/"},
       {}},
      {"info",
       [](const QString &d) {
         // Comic itself is not counted and neither is escape, which leaves p1.jpg with the four
         // bytes of "page".
         const PathInfo i = pathInfo(d + "/Comic").result();
         return QStringLiteral("dirs %1 files %2 bytes %3").arg(i.dirs).arg(i.files).arg(i.bytes);
       },
       "dirs 0 files 1 bytes 4",
       {},
       {}},
      {"search",
       [](const QString &d) {
         QStringList found;
         // The folder's own path contains an "e" (real, home), yet doc.txt must not match, so only
         // names below the folder count. Entering escape would add secret.txt to the answer.
         for (const QString &p : searchPaths(d, "e").result().paths)
           found << fromFolder(d, p);
         found.sort();
         return found.join(u' ');
       },
       "Comic/escape dest", // the link is named, never entered
       {},
       {}},
      {"library scan",
       [](const QString &d) {
         QStringList found;
         // Unlike the search, the scan leaves escape out altogether. `relPath` is already relative
         // to the folder, so fromFolder is not needed.
         for (const ScanEntry &e : scanFolderSync(d))
           found << e.relPath;
         found.sort();
         return found.join(u' ');
       },
       "Comic Comic/p1.jpg book.zip dest doc.txt",
       {},
       {}},
  };
}

// Needed because added entries are appended at the end of the expected list. The order is by code
// unit: Comic.zip comes before Comic/, and capitals come before small letters.
QStringList sorted(QStringList l) {
  std::sort(l.begin(), l.end());
  return l;
}

} // namespace

TEST(LinkedFolder, EveryCommandDoesWhatItDoesInTheRealFolderAndNothingLeadsOut) {
  for (const Command &c : commands()) {
    for (const Way &way : kWays) {
      SCOPED_TRACE(std::string(c.name) + " through " + way.name);
      // A new tree for every pair of command and way, because most commands change it and the next
      // pair must start from kBefore.
      Fixture f;
      const QString folder = way.make(f);
      QString answer;
      try {
        answer = c.run(folder);
      } catch (const AppError &e) {
        // An error becomes the answer, so the comparison below shows its message and the remaining
        // pairs still run.
        answer = QStringLiteral("failed: ") + e.message();
      }
      EXPECT_EQ(answer, c.answer);
      QStringList expected = kBefore;
      for (const QString &r : c.removed)
        expected.removeAll(r);
      expected += c.added;
      // Lists the real folder and not `folder`, so a change counts only if it went through the
      // link to the place behind it.
      EXPECT_EQ(TempTree::listing(f.real()), sorted(expected));
      EXPECT_EQ(TempTree::listing(f.outside()), QStringList{"secret.txt"});
      // The listing above shows a file added or deleted through a link; reading the content also
      // catches one overwritten in place.
      EXPECT_EQ(TempTree::read(f.outside() + "/secret.txt"), "secret");
    }
  }
}
