// A format added as its row and its backend alone, in this test program only:
// the library scan, the explorer, the desktop association and the open see
// it without a change anywhere else.
#include "application/explorer/explorer_listing.h"
#include "application/explorer/explorer_rules.h"
#include "application/library/open_fixture.h"
#include "data/local/files/library_scanner.h"
#include "data/local/files/scan_types.h"
#include "data/local/formats/book_identity.h"
#include "data/local/formats/format_registry.h"
#include "data/platform/file_association.h"
#include "domain/formats/book_formats.h"

#include "support/async_wait.h"

#include <QMimeDatabase>

#include <gtest/gtest.h>

#include <algorithm>

using namespace parvel;
using namespace parvel::testing;
using namespace Qt::StringLiterals;

namespace {

// Both numbers are cast into their enums instead of being named there, so the code under test can
// learn of the format only from the row and the backend registered below.
constexpr auto kTale = BookKind(100);
constexpr auto kTaleLoader = BookLoader(100);
constexpr FileEnding kTaleEndings[] = {{.text = u".fb2", .offeredToDesktop = true}};

// The backend: the file read as a plain text, recorded as a book of the kind.
QString taleIdentity(const QString &path) {
  // Borrows the text backend's identity, so a tale gets the hash a plain text with the same file
  // would get.
  return formatBackend(BookKind::text).identity(path);
}

// The arguments are taken by value because a coroutine may suspend: its frame keeps the copies,
// while references could dangle once the caller's arguments are gone.
QCoro::Task<OpenedReading> openTale(QString path, std::optional<QString> encoding,
                                    std::optional<QString> coversDir) {
  QCoro::Task<OpenedReading> opening = formatBackend(BookKind::text).openText(path, encoding, coversDir);
  OpenedReading opened = co_await std::move(opening);
  // The text backend fills in the record, so the kind can be replaced only after the await.
  // Without this the book would be stored as a plain text instead of "fictionBook".
  opened.record.type = kTale;
  co_return opened;
}

// Every test's SetUp calls this, but the static initializer runs once per process. A second
// registration would repeat the row, and the desktop test compares the full list of endings with a
// single .fb2. Nothing takes the row out again, so it stays for all later tests of the program.
void addTheTaleFormat() {
  static const bool added = [] {
    addBookFormat({.kind = kTale,
                   .stored = u"fictionBook",
                   .readsAs = kTale,
                   .endings = kTaleEndings,
                   .listedAs = FileClass::txt,
                   .loader = kTaleLoader,
                   .screen = BookScreen::textReader,
                   .openFailure = u"파일을 열지 못했습니다: {err}",
                   .storesChapters = true,
                   .mapsFile = true,
                   .pointsSeries = true});
    addFormatBackend({.loader = kTaleLoader, .identity = &taleIdentity, .openText = &openTale});
    return true;
  }();
  ASSERT_TRUE(added);
}

class AddedFormat : public OpenBookTest {
protected:
  void SetUp() override {
    addTheTaleFormat();
    OpenBookTest::SetUp();
    // The upper-case ending is deliberate: the row lists "fb2" in lower case, so finding this file
    // also proves that endings match in any case.
    tale = writeFile(QStringLiteral("shelf/Tale.FB2"), QStringLiteral("옛날 옛적에\n").toUtf8());
  }
  QString tale;
};

TEST_F(AddedFormat, TheLibraryScanListsItsFilesAsBooks) {
  EXPECT_EQ(kindForFileName(u"Tale.FB2"), EntryKind::Txt);
  EXPECT_EQ(entryOpens(kindForFileName(u"tale.fb2")), EntryOpens::asBook);

  const QList<ScanEntry> all = scanFolderSync(dir.filePath(QStringLiteral("shelf")));
  const auto found =
      std::find_if(all.begin(), all.end(), [](const ScanEntry &e) { return e.name == u"Tale.FB2"; });
  ASSERT_NE(found, all.end());
  // Txt comes from the row's listedAs, not from the ending.
  EXPECT_EQ(found->kind, EntryKind::Txt);
  EXPECT_EQ(scanSeriesUnitsSync(dir.filePath(QStringLiteral("shelf"))), QStringList{tale});
}

TEST_F(AddedFormat, TheExplorerClassesAndFiltersItsFiles) {
  EXPECT_EQ(explorer::classOf(QStringLiteral("Tale.FB2")), QStringLiteral("txt"));
  // The filter names the file class "txt", not an ending, so Tale.FB2 passes it.
  const QList<explorer::Entry> shown = explorer::listFolderSync(
      dir.filePath(QStringLiteral("shelf")), QStringLiteral("name"), {QStringLiteral("txt")});
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.front().name, QStringLiteral("Tale.FB2"));
}

TEST_F(AddedFormat, TheDesktopAssociationOffersItsEndingAfterTheBuiltInOnes) {
  EXPECT_EQ(associatedExtensions(), (QStringList{u".txt"_s, u".md"_s, u".markdown"_s, u".log"_s, u".cbz"_s,
                                                 u".epub"_s, u".pdf"_s, u".fb2"_s}));
  // MatchExtension looks at the name alone, so no x.fb2 has to exist.
  const QString type = QMimeDatabase().mimeTypeForFile(u"x.fb2"_s, QMimeDatabase::MatchExtension).name();
  ASSERT_EQ(type, u"application/x-fictionbook+xml"_s) << "the system's MIME database knows the ending";
  EXPECT_TRUE(associatedMimeTypes().contains(type));
  const DesktopKeys keys = applicationDesktopEntry(u"/usr/bin/parvel"_s);
  // The MimeType value is a semicolon-separated list. Splitting it compares whole entries, so a
  // longer type that merely contains this one would not count.
  EXPECT_TRUE(desktopValue(keys, u"MimeType"_s).value_or(QString()).split(u';').contains(type));
}

TEST_F(AddedFormat, ItOpensThroughItsBackendAndIsStoredUnderItsOwnText) {
  EXPECT_EQ(bookKindOfFileName(tale), kTale);
  EXPECT_EQ(bookHashForPathSync(tale), taleIdentity(tale));

  open(tale);
  ASSERT_EQ(screens->pushed.size(), 1u);
  EXPECT_EQ(top().screen, BookScreen::textReader);
  EXPECT_EQ(top().book.type, kTale);
  ASSERT_TRUE(top().text);
  EXPECT_TRUE(top().text->text.text.contains(u"옛날 옛적에"_s));
  // Reads the raw stored text, which must be the row's own; the next check reads it back as the
  // kind.
  EXPECT_EQ(storedType(top().book.hash), u"fictionBook"_s);
  EXPECT_EQ(store.book(top().book.hash)->type, kTale);
  screens->closeTop();
}

} // namespace
