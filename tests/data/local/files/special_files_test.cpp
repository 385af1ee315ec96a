// A FIFO (or a link to one) among the explorer's entries: no command waits on
// it; a command that would read it as a file refuses it with its reason.
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "data/local/files/library_scanner.h"
#include "scan_tree.h"
#include "support/fifo.h"
#include "tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace parvel;
using namespace parvel::fileops;
using parvel::test::finishesWithin;
using parvel::test::TempTree;

namespace {

// Fails with EXDEV whatever the paths, the error a rename between two file systems gives. Passed
// to movePathSync, it lets a move inside one temporary folder be tested as a move across two.
int crossDevice(const QByteArray &, const QByteArray &) {
  return EXDEV;
}

// Passed through tr so that it is compared in the language the message was made in.
QString notRegular() {
  return tr(QStringLiteral("일반 파일이 아닙니다 (파이프나 장치)"));
}

} // namespace

namespace {

// Unlike TempTree, a gtest fixture, this can be a plain local, so the loop can build a new tree
// for each case.
struct Folder : parvel::testing::Tree {
  QString at(const QString &rel) const { return path(rel); }
};

} // namespace

TEST(SpecialFiles, NoCommandWaitsOnAFifoAndReadingOneIsRefusedWithItsReason) {
  struct Case {
    const char *what;
    std::function<QString(const Folder &)> run; // what the command answers
    // Otherwise the returned path relative to the root, or the text the case builds itself.
    QString answer;                             // "refused" with the reason when it is refused
    // Sorted before it is compared, so a case may append its new entries to the starting list in
    // any order.
    QStringList after;                          // the folder's listing afterwards
  };
  const QStringList before = {"dest/", "folder/",  "folder/a.txt",     "folder/pipe",
                              "pipe",  "pipe.zip", "pipe-link -> pipe"};
  // Naming a FIFO directly is refused, but a FIFO inside a folder does not fail the folder's copy:
  // dest/folder/a.txt appears and dest/folder/pipe does not.
  const Case cases[] = {
      {"copy", [](const Folder &t) { return copyPathSync(t.at("pipe"), t.at("dest")); }, "refused", before},
      {"copy a link to it", [](const Folder &t) { return copyPathSync(t.at("pipe-link"), t.at("dest")); },
       "refused", before},
      {"move across file systems",
       [](const Folder &t) { return movePathSync(t.at("pipe"), t.at("dest"), {crossDevice}); }, "refused",
       before},
      {"extract", [](const Folder &t) { return unzipSync(t.at("pipe.zip")); }, "refused", before},
      {"copy the folder holding it",
       [](const Folder &t) { return copyPathSync(t.at("folder"), t.at("dest")); }, "dest/folder",
       before + QStringList{"dest/folder/", "dest/folder/a.txt"}},
      {"zip the folder holding it", [](const Folder &t) { return zipPathSync(t.at("folder")); }, "folder.zip",
       before + QStringList{"folder.zip"}},
      {"info",
       [](const Folder &t) {
         // The FIFO counts as one file of zero bytes, and asking about it is no refusal.
         const PathInfo i = pathInfoSync(t.at("pipe"));
         return QStringLiteral("files %1 bytes %2").arg(i.files).arg(i.bytes);
       },
       "files 1 bytes 0", before},
      {"library scan",
       [](const Folder &t) {
         QStringList found;
         // Neither the FIFOs nor the link to one may be found, while both folders and a.txt are.
         for (const ScanEntry &e : scanFolderSync(t.root()))
           found << e.relPath;
         found.sort();
         return found.join(u' ');
       },
       "dest folder folder/a.txt", before},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // New for each case, since some commands add entries.
    Folder t;
    t.dir("dest");
    t.file("folder/a.txt", "a");
    parvel::test::makeFifo(t.at("pipe"));
    parvel::test::makeFifo(t.at("pipe.zip"));
    parvel::test::makeFifo(t.at("folder/pipe"));
    t.link(QStringLiteral("pipe"), "pipe-link");
    QString answer;
    // Opening a FIFO for reading blocks until a writer opens it, so a command that tried would
    // hang here; the time limit turns that into a failure.
    EXPECT_TRUE(finishesWithin(
        [&] {
          try {
            answer = c.run(t);
            // Cuts the random temporary root and its slash, so root/folder.zip becomes folder.zip.
            if (answer.startsWith(t.root() + u'/'))
              answer = answer.mid(t.root().size() + 1);
          } catch (const AppError &e) {
            // A refusal for another reason keeps its own message, which then shows in the failed
            // comparison.
            answer = e.message().contains(notRegular()) ? QStringLiteral("refused") : e.message();
          }
        },
        {t.at("pipe"), t.at("pipe.zip"), t.at("folder/pipe")}));
    EXPECT_EQ(answer, c.answer);
    QStringList after = c.after;
    after.sort();
    // Nothing half-made is left either (a transfer's temporary entry would be listed).
    EXPECT_EQ(TempTree::listing(t.root()), after);
  }
}
