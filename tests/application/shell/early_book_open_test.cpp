/*
 * Tests the head start given to a book named on the command line. startEarlyBookOpen picks a path
 * from the arguments and begins loading it in the background, and the later regular open of the
 * same path is meant to receive that result. A text file needs nothing else, while an EPUB also
 * needs an existing library with a covers folder. The tests tell an early result from a fresh one
 * by its traces: old file contents, or a cover already on disk. Background jobs are drained before
 * anything is compared or altered.
 */
#include "application/shell/incoming_file_opens.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/store/local_store.h"
#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/file_times.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace parvel;
using fixture::EpubBuilder;

namespace {

class EarlyBookOpen : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // The file is closed when f goes out of scope, so the bytes are written out before the caller
  // uses the path. EXPECT is used because ASSERT can't return from a function with a result.
  QString write(const QString &name, const QByteArray &bytes) const {
    const QString p = dir.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }

  QTemporaryDir dir;
};

TEST_F(EarlyBookOpen, TheTextHandedInIsOpenedEarlyUnderThePathThePendingOpenUses) {
  const QString p = write("book.txt", "old words\n");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
  // The missing file must be passed over, and the relative spelling must lead to the same path
  // that IncomingFileOpens arrives at, or the early result would not be found.
  const QStringList args{dir.filePath("missing.txt"), QDir(QDir::currentPath()).relativeFilePath(p)};
  ASSERT_TRUE(startEarlyBookOpen(args));
  // The early open must have finished reading before the file is rewritten below.
  ASSERT_TRUE(test::drainJobs());

  IncomingFileOpens incoming;
  incoming.init(args);
  ASSERT_TRUE(incoming.pending());
  // Other bytes under the same inode, length and time: only the early open
  // still has the old ones.
  {
    // Truncating in place keeps the inode, and both texts are 10 bytes long. The block closes the
    // file before the time is set back, as a later write would change it again.
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(0));
    f.write("new words\n");
  }
  test::setModified(p, st.st_mtim);
  EXPECT_EQ(test::wait(FileLoader().open(*incoming.take())).text.text, QStringLiteral("old words\n"));
}

TEST_F(EarlyBookOpen, OtherBooksAndFoldersAreNotOpenedEarly) {
  // Leftover work from earlier tests would otherwise show up in the thread counts below.
  ASSERT_TRUE(test::drainJobs());
  ASSERT_TRUE(QDir(dir.path()).mkdir("pages"));
  write("pages/001.png", "not decoded");
  const QStringList others[] = {
      {write("book.pdf", "%PDF-1.4")}, {write("book.cbz", "PK")},
      {dir.filePath("pages")},         {dir.path()},
      {dir.filePath("missing.txt")},   {},
  };
  for (const QStringList &args : others) {
    // value(0) gives an empty string for the empty argument list, where at(0) would be out of
    // range.
    SCOPED_TRACE(args.value(0).toStdString());
    EXPECT_FALSE(startEarlyBookOpen(args));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
  }
}

// An EPUB is opened early only in a library that is already there, with the
// library's covers folder, so the open of the pending path takes it.
TEST_F(EarlyBookOpen, AnEpubIsOpenedEarlyOnlyWhereTheLibraryIsThere) {
  ASSERT_TRUE(test::drainJobs());
  const QString support = dir.filePath("support");
  ASSERT_TRUE(QDir().mkpath(support));
  const QByteArray previous = qgetenv("PARVEL_SUPPORT_DIR");
  qputenv("PARVEL_SUPPORT_DIR", QFile::encodeName(support));
  // A destructor does the restoring so that it also happens when an ASSERT leaves the test early.
  struct Restore {
    QByteArray value;
    ~Restore() {
      if (value.isEmpty())
        qunsetenv("PARVEL_SUPPORT_DIR");
      else
        qputenv("PARVEL_SUPPORT_DIR", value);
    }
  } restore{previous};

  const QString p = dir.filePath("book.epub");
  ASSERT_TRUE(EpubBuilder()
                  .chapter("c.xhtml", EpubBuilder::xhtml(QStringLiteral("<p>words</p>")))
                  .cover("img/cover.jpg", QByteArray(500, 'c'))
                  .writeTo(p));
  const EpubOpenResult expected = openEpubSync(p);

  // A first start: the store has not made the library yet.
  EXPECT_FALSE(startEarlyBookOpen({p}));
  EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
  EXPECT_FALSE(QFileInfo::exists(LocalStore::coversDirIn(support)));

  {
    // The store makes the library on disk and is gone again at the end of the block, before the
    // early open starts.
    LocalStore store;
    store.init(support);
    store.checkpoint();
  }
  ASSERT_TRUE(startEarlyBookOpen({p}));
  ASSERT_TRUE(test::drainJobs());
  // Opened with the covers folder the store's open asks for: its cover is there.
  LocalStore store;
  store.init(support);
  // The cover file is named after the book's hash. It is looked for before the loader's open on
  // the next line, so it can't be that open which wrote it.
  EXPECT_TRUE(QFileInfo::exists(store.coversDir() + u'/' + expected.text.hash + QStringLiteral(".img")));
  EXPECT_EQ(test::wait(EpubLoader().open(p, store.coversDir())).text.hash, expected.text.hash);
}

} // namespace
