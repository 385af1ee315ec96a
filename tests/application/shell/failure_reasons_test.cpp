// Failures of a full disk are told by their reason, in the UI language, with
// the folder; SQLite's and the system's own words go to the log. The disk is
// a real one: a small tmpfs (support/small_disk.h), filled to the last byte.
#include "application/shell/failure_reasons.h"

#include "application/ocr/ocr_source.h"
#include "application/reader/contents_logic.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"

#include "support/small_disk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Carries the path of the small disk from the parent test to its child process. While it is unset,
// the FullDisk tests skip themselves.
constexpr const char *kDiskEnv = "PARVEL_FAILURE_REASONS_DISK";

// Hidden and system entries are listed too, so a leftover dot file or a broken link also counts as
// something left behind.
QStringList entriesOf(const QString &dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The language is one setting for the whole process, so it is switched just for the call and then
// put back. The text has to be built inside make, since that is when the language is read.
QString inLang(AppLang lang, const std::function<QString()> &make) {
  const AppLang was = appLang();
  setAppLang(lang);
  const QString out = make();
  setAppLang(was);
  return out;
}

// The same switch as inLang, for a result that is a struct. Its text is already worded when the
// old language comes back.
StoreOpenFailure openFailureIn(AppLang lang, const std::exception &e) {
  const AppLang was = appLang();
  setAppLang(lang);
  StoreOpenFailure out = storeOpenFailure(e);
  setAppLang(was);
  return out;
}

// The hash is 63 times "a" plus the last digit of i, which keeps it at 64 characters. Books 3 and
// 13 thus share a hash but differ in title and path.
Book aBook(int i) {
  Book b;
  b.hash = QString(63, u'a') + QString::number(i % 10);
  b.title = QStringLiteral("책 %1").arg(i);
  b.localPath = QStringLiteral("/books/%1.txt").arg(i);
  b.updatedAt = *Instant::parseIso(QStringLiteral("2024-05-01T10:00:00.000Z"));
  return b;
}

// Runs its tests on the disk named by the environment, and gives the space back after each one so
// that the next starts with room.
class FullDisk : public ::testing::Test {
protected:
  void SetUp() override {
    disk = qEnvironmentVariable(kDiskEnv);
    if (disk.isEmpty())
      GTEST_SKIP() << "only runs as the child of FailureReasons.OnARealFullDisk";
  }
  void TearDown() override {
    if (!filler.isEmpty())
      QFile::remove(filler);
  }
  // The returned path is the file that takes up the space; deleting that file is what makes room
  // again.
  void fill() { filler = test::fillDisk(disk); }
  QString disk;
  QString filler;
};

struct StartCase {
  const char *name;
  bool folderThere;
};

TEST_F(FullDisk, AStartOnAFullDataFolderSaysSoLeavesNothingAndStartsOnceThereIsRoom) {
  for (const StartCase c :
       {StartCase{"an empty data folder", true}, StartCase{"no data folder yet", false}}) {
    SCOPED_TRACE(c.name);
    // Gives "support-1" for the folder made beforehand and "support-0" for the one that must not
    // exist yet, so the rounds don't share a folder.
    const QString support = disk + QStringLiteral("/support-") + QString::number(int(c.folderThere));
    if (c.folderThere)
      ASSERT_TRUE(QDir().mkpath(support));
    // Filled after the folder is made, so the store's own start is the first thing to meet the
    // full disk.
    fill();
    std::optional<StoreOpenFailure> ko, en;
    try {
      // Declared inside the try block, so the store is already destroyed when the handler runs and
      // the folder is checked without an open store.
      LocalStore store;
      store.init(support);
      ADD_FAILURE() << "opened on a full disk";
    } catch (const std::exception &e) {
      // One exception is worded in both languages: the text depends on the language at this call,
      // not on the one at the throw.
      ko = openFailureIn(AppLang::ko, e);
      en = openFailureIn(AppLang::en, e);
    }
    ASSERT_TRUE(ko && en);
    EXPECT_TRUE(ko->expected);
    EXPECT_EQ(ko->text,
              QStringLiteral("서재 데이터베이스를 열 수 없습니다: 저장 공간이 가득 찼습니다 (%1)\n\n"
                             "공간을 확보한 뒤 Parvel을 다시 시작하세요.")
                  .arg(support));
    EXPECT_EQ(en->text, QStringLiteral("Couldn't open the library database: the disk is full (%1)\n\n"
                                       "Free up some space, then start Parvel again.")
                            .arg(support));
    // Nothing left behind: no empty library file, no log, no folder made.
    EXPECT_EQ(QFileInfo::exists(support), c.folderThere);
    if (c.folderThere)
      EXPECT_EQ(entriesOf(support), QStringList());

    // Room again: the library opens and takes writes.
    ASSERT_TRUE(QFile::remove(filler));
    // Cleared because the file is already gone; otherwise TearDown would try to remove it again.
    filler.clear();
    LocalStore store;
    ASSERT_NO_THROW(store.init(support));
    store.putBook(aBook(1));
    EXPECT_EQ(store.allBooks().size(), 1);
  }
}

TEST_F(FullDisk, RefusedWritesNameTheReasonAndTheFolderAndLogTheDetail) {
  const QString support = disk + QStringLiteral("/support");
  const QString exports = disk + QStringLiteral("/documents");
  const QString books = disk + QStringLiteral("/books");
  ASSERT_TRUE(QDir().mkpath(exports));
  ASSERT_TRUE(QDir().mkpath(books));
  LocalStore store;
  // The store opens and checkpoints while there is still room, so the failures below come from the
  // later writes alone.
  store.init(support);
  store.checkpoint();
  fill();
  // Larger than any page the disk still has, so every write needs room.
  const QString text = QString(300'000, u'가');

  // The library's own writes (a scan's index, a book's record at its open).
  std::optional<QString> libraryKo, libraryEn;
  try {
    // The first refused write leaves the loop by its exception. Getting through all fifty rounds
    // is the failure.
    for (int i = 0; i < 50; ++i) {
      Book b = aBook(i);
      b.title = text;
      store.putBook(b);
    }
    ADD_FAILURE() << "stored on a full disk";
  } catch (const std::exception &e) {
    // The error has to arrive as the database's own type, while the two texts made from it below
    // carry none of its wording.
    EXPECT_NE(dynamic_cast<const SqlError *>(&e), nullptr) << e.what();
    // This call also writes the detail to the log under the name "scan", which the end of the test
    // looks for.
    libraryKo = inLang(AppLang::ko, [&] { return loggedFailureReason(u"scan", e); });
    libraryEn = inLang(AppLang::en, [&] { return failureReason(e); });
  }
  ASSERT_TRUE(libraryKo && libraryEn);
  EXPECT_EQ(*libraryKo, QStringLiteral("저장 공간이 가득 찼습니다 (%1)").arg(support));
  EXPECT_EQ(*libraryEn, QStringLiteral("the disk is full (%1)").arg(support));

  // The Markdown export's file and the recognised text of an OCR run: a
  // small one fails when it is committed, a large one while it is written.
  const QString exported = exports + QStringLiteral("/책 주석.md");
  const QString output = ocrOutputPath(books + QStringLiteral("/vol.cbz"));
  // As UTF-8 the two texts are 120 and 900,000 bytes.
  for (const QString &written : {QString(40, u'가'), text}) {
    for (const AppLang lang : {AppLang::ko, AppLang::en}) {
      SCOPED_TRACE(appLangCode(lang).toStdString() + " " + std::to_string(written.size()));
      // Switched by hand, since inLang takes a call that returns a string and these calls are
      // expected to throw. The old language returns after both handlers.
      const AppLang was = appLang();
      setAppLang(lang);
      try {
        writeTextFileAtomically(exported, written);
        ADD_FAILURE() << "exported on a full disk";
      } catch (const AppError &e) {
        // The export names the folder that is full, not the file, and adds no sentence around the
        // reason.
        EXPECT_EQ(e.message(), lang == AppLang::ko
                                   ? QStringLiteral("저장 공간이 가득 찼습니다 (%1)").arg(exports)
                                   : QStringLiteral("the disk is full (%1)").arg(exports));
      }
      try {
        writeOcrOutput(output, written);
        ADD_FAILURE() << "written on a full disk";
      } catch (const AppError &e) {
        // Here the reason stands in brackets after the full path of the output file, so the
        // message differs from the export's for the same cause.
        EXPECT_EQ(
            e.message(),
            lang == AppLang::ko
                ? QStringLiteral("파일을 저장하지 못했습니다: %1 (저장 공간이 가득 찼습니다)").arg(output)
                : QStringLiteral("Could not save the file: %1 (the disk is full)").arg(output));
      }
      setAppLang(was);
    }
  }
  // Nothing half-written stays.
  EXPECT_EQ(entriesOf(exports), QStringList());
  // The recognised text would have landed beside vol.cbz, so a leftover partial file would show up
  // in this folder.
  EXPECT_EQ(entriesOf(books), QStringList());

  // The detail is the log's.
  QFile log(appLogPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << appLogPath().toStdString();
  const QString logged = QString::fromUtf8(log.readAll());
  // The first entry comes from loggedFailureReason above. The other two were logged by the writing
  // functions themselves, as the handlers above only read the message.
  EXPECT_TRUE(logged.contains(QStringLiteral("scan failed: SQLite error"))) << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("annotations export failed: ") + exported))
      << logged.toStdString();
  EXPECT_TRUE(logged.contains(QStringLiteral("recognised text failed: ") + output)) << logged.toStdString();
}

// Sets up the small disk and runs the FullDisk tests in a child process that finds its path in
// kDiskEnv. Where such a disk can't be had, the test is skipped with the reason given.
TEST(FailureReasons, OnARealFullDisk) {
  const test::SmallDiskPlace place;
  ASSERT_TRUE(place.made);
  if (!place.unavailable.isEmpty())
    GTEST_SKIP() << place.unavailable.toStdString();
  QProcessEnvironment env = place.childEnvironment();
  test::runOnSmallDisk(place.disk, kDiskEnv, QStringLiteral("FullDisk.*"), QStringLiteral("4m"), env);
}

// A format error passes through word for word, while a database error is replaced by a general
// phrase. An error at the store's opening that has no known cause is not marked as expected.
TEST(FailureReasons, OtherFailuresKeepTheirOwnText) {
  EXPECT_EQ(failureReason(FormatError(QStringLiteral("ZIP 파일이 아닙니다"))),
            QStringLiteral("ZIP 파일이 아닙니다"));
  // A library failure that is not the disk's still shows no SQLite words.
  const SqlError constraint(QStringLiteral("SQLite error 19: UNIQUE constraint failed [INSERT …]"), 19);
  EXPECT_EQ(inLang(AppLang::en, [&] { return failureReason(constraint); }),
            QStringLiteral("a library database error"));
  const StoreOpenFailure other = storeOpenFailure(AppError(QStringLiteral("x")));
  EXPECT_FALSE(other.expected);
}

} // namespace
} // namespace parvel
