// The message that tells the reader a damaged library database was moved
// aside: from a real damaged file through the store's start to the dialog
// main() shows, in Korean and English, light and dark.
#include "presentation/root/damaged_library_notice.h"

#include "application/shell/app_lang_state.h"
#include "core/i18n/tr.h"
#include "data/local/store/local_store.h"
#include "presentation/ui/color_scheme.h"

#include "support/async_wait.h"
#include "support/screenshot.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// mkpath also succeeds when the folder is already there. The path has no closing slash, so callers
// begin the file name with one.
QString artifacts() {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(out);
  return out;
}

// A library whose file lost its last pages: the start moves it aside.
DamagedDatabase startOnADamagedLibrary(const QString &support) {
  {
    // The block ends the first store's life before its file is cut, so the second store below is
    // the one that meets the damage.
    LocalStore store;
    store.init(support);
    for (int i = 0; i < 200; ++i) {
      Book b;
      b.hash = QString::number(i).rightJustified(64, u'0');
      b.title = QStringLiteral("책 %1").arg(i) + QString(60, u'가');
      b.localPath = QStringLiteral("/books/%1.txt").arg(i);
      b.updatedAt = Instant::now();
      store.putBook(b);
    }
    store.checkpoint();
  }
  const QString file = support + QStringLiteral("/parvel.db");
  QFile f(file);
  EXPECT_TRUE(f.open(QIODevice::ReadWrite));
  // Only the last 8192 bytes go and the front of the file stays as written, which leaves rows to
  // recover; the caller expects more than none.
  EXPECT_TRUE(f.resize(f.size() - 8192));
  f.close();
  LocalStore store;
  store.init(support);
  // An ASSERT needs a function returning void, so this one only records the failure. Without a
  // report the empty DamagedDatabase goes back, and the caller's check on keptAs stops the test.
  EXPECT_TRUE(store.damagedAtStart().has_value());
  return store.damagedAtStart().value_or(DamagedDatabase{});
}

// One damaged start serves all four passes, two languages by two colour schemes; the expected text
// is put together from the path and row count it reported.
TEST(DamagedLibraryNotice, TellsWhichFileWasKeptInTheUiLanguage) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const DamagedDatabase damaged = startOnADamagedLibrary(dir.filePath(QStringLiteral("support")));
  ASSERT_FALSE(damaged.keptAs.isEmpty());
  EXPECT_TRUE(QFile::exists(damaged.keptAs));
  EXPECT_GT(damaged.recoveredRows, 0);

  const struct {
    AppLang lang;
    QString title;
    QString head;
    QString tail;
  } langs[] = {
      {AppLang::ko, QStringLiteral("서재 데이터베이스 손상"),
       QStringLiteral("서재 데이터베이스 파일이 손상되어 읽을 수 없었습니다. 손상된 파일은 바꾸지 않고 다음 "
                      "이름으로 보관했습니다:\n"),
       QStringLiteral("\n\n새 서재로 시작하며, 손상된 파일에서 읽을 수 있었던 기록 %1건을 옮겼습니다.")},
      {AppLang::en, QStringLiteral("Library database damaged"),
       QStringLiteral("The library database file is damaged and could not be read. The damaged file was kept "
                      "unchanged under this name:\n"),
       QStringLiteral("\n\nA fresh library begins, with the %1 records that could still be read from the "
                      "damaged file.")},
  };
  for (const auto &l : langs) {
    for (const bool dark : {false, true}) {
      SCOPED_TRACE(appLangCode(l.lang).toStdString() + (dark ? " dark" : " light"));
      applyUiLanguage(l.lang);
      applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
      QMainWindow window;
      window.resize(1000, 700);
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      showDamagedLibraryNotice(&window, damaged);
      QDialog *dialog = nullptr;
      // The search is repeated until the dialog is there and visible. A timeout ends the test
      // here, so the lines below have a dialog to read.
      ASSERT_TRUE(test::waitUntil([&] {
        dialog = window.findChild<QDialog *>(QStringLiteral("infoDialog"));
        return dialog && dialog->isVisible();
      }));
      EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("title"))->text(), l.title);
      // Only the tail goes through arg, so a percent sign in the path is left as it is. With 150
      // rows the English tail reads "with the 150 records".
      EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("message"))->text(),
                l.head + damaged.keptAs + l.tail.arg(damaged.recoveredRows));
      // The whole text fits the screen: a long path wraps, it does not widen the box.
      EXPECT_LE(dialog->width(), 720);
      test::drainQueue(2);
      test::savedShot(dialog, artifacts() + QStringLiteral("/damaged_library_notice_%1_%2.png")
                                                .arg(appLangCode(l.lang), dark ? u"dark" : u"light"));
      // The click may hide the dialog or delete it. QPointer turns null on deletion, so the wait
      // accepts either end without reading a dead object.
      QPointer<QDialog> shown(dialog);
      QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
      ASSERT_TRUE(test::waitUntil([&] { return !shown || !shown->isVisible(); }));
    }
  }
  // Language and colours belong to the whole process, so the tests that follow get Korean and
  // light again.
  applyUiLanguage(AppLang::ko);
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

// Calls the text function directly, without window or file, so the path need not exist. Only
// keptAs is set, and the sentence about moved records must be missing.
TEST(DamagedLibraryNotice, WithNothingReadableItSaysAFreshLibraryBegins) {
  applyUiLanguage(AppLang::en);
  DamagedDatabase d;
  d.keptAs = QStringLiteral("/home/reader/.local/share/parvel/parvel.damaged-20250101-120000.db");
  EXPECT_EQ(damagedLibraryText(d),
            QStringLiteral("The library database file is damaged and could not be read. The damaged file was "
                           "kept unchanged under this name:\n") +
                d.keptAs + QStringLiteral("\n\nA fresh library begins."));
  applyUiLanguage(AppLang::ko);
  EXPECT_TRUE(damagedLibraryText(d).endsWith(QStringLiteral("\n\n새 서재로 시작합니다.")));
}

} // namespace
