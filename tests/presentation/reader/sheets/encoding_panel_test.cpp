/*
 * Puts the encoding panel in a reader sheet over a temporary text file and checks what it lists,
 * previews and answers. open() builds the book and the detection result, spawns awaitSheet and
 * normally waits until the head of the file is read; a tap on a row or a dismissal then ends the
 * sheet and fills the shared SheetResult. Other tests cover the reader sheet without this panel,
 * its expanded height and its colours, and the last one swaps the file loader through the provider
 * container.
 */
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/reader_sheet.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/encoding/text_codecs.h"
#include "data/local/formats/format_registry.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/store/local_store.h"

#include "support/log_tail.h"
#include "support/screen_harness.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// An empty value alone can't tell a dismissed sheet from one still open, so done says whether the
// sheet has ended. It is held by shared_ptr because the coroutine may write to it after the test's
// own block has been left.
struct SheetResult {
  bool done = false;
  std::optional<QString> value;
};

// Suspends until the sheet closes. The value is written before done, so whoever sees done set can
// read the answer.
QCoro::Task<> awaitSheet(QWidget *anchor, ProviderContainer *providers, QWidget *panel,
                         std::shared_ptr<SheetResult> out, ReaderSheetOptions options = {}) {
  out->value = co_await showReaderSheet<QString>(anchor, *providers, panel, options);
  out->done = true;
}

class EncodingPanelTest : public test::PanelHarness {
protected:
  void TearDown() override {
    PanelHarness::TearDown();
    CustomReaderTheme::mirror(0xFFFFFDF5, 0xFF2B2B2B);
  }

  // Names count up from book1.txt in each test, as every test gets a fresh fixture. The file is
  // closed when f goes out of scope on return, so its bytes are on disk before a panel reads them.
  QString writeFile(const QByteArray &bytes) {
    const QString path = dir.filePath(QString("book%1.txt").arg(++files));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Opens the panel for a file in a sheet; waits until its head is read.
  EncodingPanel *open(const QString &path, const QStringList &detected, const QString &inUse,
                      std::shared_ptr<SheetResult> out, bool waitForRows = true) {
    Book book;
    book.hash = QString(64, u'a');
    book.localPath = path;
    book.encoding = inUse;
    OpenedText opened;
    // All candidates get the same confidence, so only their order in the list can rank them.
    for (const QString &id : detected)
      opened.detection.candidates.append({id, 0.5});
    auto *panel = new EncodingPanel(*providers, book, opened);
    spawn(awaitSheet(&window, providers.get(), panel, out));
    // A file that can't be read never sets headLoaded, so a test of that case passes false and
    // waits for its own sign.
    if (waitForRows) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return panel->headLoaded(); }, 5000));
    }
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    return panel;
  }

  // Walks up from the panel, itself included, to the widget that carries the sheet's height and
  // style; null if there is none.
  QWidget *surfaceOf(QWidget *panel) {
    for (QWidget *w = panel; w; w = w->parentWidget())
      if (w->objectName() == u"sheetPanel")
        return w;
    return nullptr;
  }

  int files = 0;
};

TEST_F(EncodingPanelTest, CandidatesInDetectorOrderThenTheRest) {
  struct Case {
    QStringList detected;
    QStringList listed;
  };
  // Detected encodings keep the detector's order, and the rest follow in the fixed order of the
  // second case without repeats. For latin1, big5 and utf-16be, what remains is utf-8, cp949, gbk
  // and utf-16le, so each list has seven entries.
  const Case cases[] = {
      {{"cp949", "utf-8"}, {"cp949", "utf-8", "gbk", "big5", "utf-16le", "utf-16be", "latin1"}},
      {{}, {"utf-8", "cp949", "gbk", "big5", "utf-16le", "utf-16be", "latin1"}},
      {{"latin1", "big5", "utf-16be"}, {"latin1", "big5", "utf-16be", "utf-8", "cp949", "gbk", "utf-16le"}},
  };
  for (const Case &c : cases) {
    EncodingDetection d;
    for (const QString &id : c.detected)
      d.candidates.append({id, 0.4});
    EXPECT_EQ(encodingChoices(d), c.listed);
  }
}

TEST_F(EncodingPanelTest, RowsShowNamesAndPreviewsAndATapAnswers) {
  // The escaped bytes are two Korean characters in UTF-8, three bytes each. Read in another
  // encoding they give other text, so each row is compared with a preview decoded by its own id.
  const QByteArray text = QByteArray("Hello \xEC\x95\x88\xEB\x85\x95\nline two");
  auto result = std::make_shared<SheetResult>();
  EncodingPanel *panel = open(writeFile(text), {"cp949", "utf-8"}, "utf-8", result);
  const QList<EncodingRow *> rows = panel->rows();
  ASSERT_EQ(rows.size(), 7);
  QStringList ids;
  for (EncodingRow *r : rows) {
    ids << r->id();
    EXPECT_EQ(r->title(), TextCodecs::displayName(r->id()));
    EXPECT_EQ(r->fullPreview(), QString(TextCodecs::preview(text, r->id())).replace('\n', ' '));
    EXPECT_FALSE(r->shownPreview().contains('\n'));
    // Only the encoding in use is marked, even though it is not the detector's best.
    EXPECT_EQ(r->isCurrent(), r->id() == u"utf-8");
    EXPECT_EQ(r->findChild<QLabel *>("encodingCheck") != nullptr, r->id() == u"utf-8");
  }
  EXPECT_EQ(ids, QStringList({"cp949", "utf-8", "gbk", "big5", "utf-16le", "utf-16be", "latin1"}));
  EXPECT_EQ(rows[1]->fullPreview(), QString::fromUtf8("Hello 안녕 line two"));
  // The first label found in a row is its title; bold marks the encoding in use, here the second
  // row.
  EXPECT_EQ(rows[1]->findChild<QLabel *>()->font().weight(), QFont::Bold);
  EXPECT_EQ(rows[0]->findChild<QLabel *>()->font().weight(), QFont::Normal);
  // The default sheet stops at nine sixteenths of the window.
  ASSERT_NE(surfaceOf(panel), nullptr);
  EXPECT_LE(surfaceOf(panel)->height(), window.height() * 9 / 16);

  QTest::mouseClick(rows[3], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->done; }, 2000));
  EXPECT_EQ(result->value, QStringLiteral("big5"));
}

TEST_F(EncodingPanelTest, DismissingGivesNone) {
  auto result = std::make_shared<SheetResult>();
  EncodingPanel *panel = open(writeFile("abc"), {"utf-8"}, "utf-8", result);
  QWidget *overlay = sheetOf(panel);
  ASSERT_NE(overlay, nullptr);
  QTest::keyClick(overlay, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->done; }, 2000));
  EXPECT_FALSE(result->value.has_value());

  // A tap on the scrim above the sheet dismisses too.
  auto again = std::make_shared<SheetResult>();
  panel = open(writeFile("abc"), {"utf-8"}, "utf-8", again);
  // The sheet sits at the bottom and leaves the top of the window free, so a point near the
  // overlay's corner hits the scrim.
  QTest::mouseClick(sheetOf(panel), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return again->done; }, 2000));
  EXPECT_FALSE(again->value.has_value());
}

TEST_F(EncodingPanelTest, EmptyShortAndCutFiles) {
  {
    auto result = std::make_shared<SheetResult>();
    EncodingPanel *panel = open(writeFile(QByteArray()), {}, "utf-8", result);
    for (EncodingRow *r : panel->rows())
      EXPECT_EQ(r->fullPreview(), QString::fromUtf8("(미리보기 없음)")) << r->id().toStdString();
    dismissSheet(panel);
  }
  {
    // The 600-byte cut falls inside a three-byte character: no replacement character at the end.
    QByteArray bytes("x");
    // The leading "x" shifts the characters off the cut: 600 - 1 = 599 bytes hold 199 whole
    // characters (597 bytes) and two bytes of the next, which must be dropped. Without it 600 / 3
    // would come out even and nothing would be split.
    for (int i = 0; i < 300; ++i)
      bytes += "\xEA\xB0\x80"; // 가
    auto result = std::make_shared<SheetResult>();
    EncodingPanel *panel = open(writeFile(bytes), {"utf-8"}, "utf-8", result);
    const QString preview = panel->rows().first()->fullPreview();
    EXPECT_EQ(preview, "x" + QString(199, QChar(0xAC00)));
    dismissSheet(panel);
  }
  {
    // A long preview is shown in at most two lines, cut with an ellipsis.
    auto result = std::make_shared<SheetResult>();
    // 11 bytes repeated 80 times are 880, more than the 600 that are read, and latin1 gives one
    // character per byte, hence the full preview of exactly 600.
    EncodingPanel *panel =
        open(writeFile(QByteArray("many words ").repeated(80)), {"latin1"}, "utf-8", result);
    EncodingRow *row = panel->rows().first();
    EXPECT_EQ(row->fullPreview().size(), 600);
    EXPECT_TRUE(row->shownPreview().endsWith(QChar(0x2026))) << row->shownPreview().toStdString();
    EXPECT_LT(row->shownPreview().size(), 300);
    dismissSheet(panel);
  }
}

TEST_F(EncodingPanelTest, AnUnreadableFileKeepsTheSpinner) {
  auto result = std::make_shared<SheetResult>();
  // Set up before the panel opens, because the logged message is the only sign to wait for:
  // headLoaded and the rows look the same before and after a failed read.
  const test::LogTail log;
  const QString missing = dir.filePath("missing.txt");
  EncodingPanel *panel = open(missing, {"utf-8"}, "utf-8", result, false);
  // The read failed and the panel gave up on it: nothing comes after.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString t = log.text();
        return t.contains("encoding preview: head not read: " + missing);
      },
      5000))
      << log.text().toStdString();
  EXPECT_FALSE(panel->headLoaded());
  EXPECT_TRUE(panel->rows().isEmpty());
  dismissSheet(panel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->done; }, 2000));
  EXPECT_FALSE(result->value.has_value());
}

TEST_F(EncodingPanelTest, TheSheetTakesTheReaderThemeAndFollowsItsChanges) {
  providers->read(readerSettingsProvider).update([](const ReaderSettings &s) {
    return s.copyWith({.theme = ReaderThemeKind::dark});
  });
  auto result = std::make_shared<SheetResult>();
  EncodingPanel *panel = open(writeFile("abc"), {"utf-8"}, "utf-8", result);
  QWidget *surface = surfaceOf(panel);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->styleSheet(), readerSheetStyle(ReaderThemeKind::dark));
  EXPECT_TRUE(surface->styleSheet().contains("#ff23262a")); // the dark surface
  EXPECT_EQ(surface->palette().color(QPalette::WindowText), QColor(0xD4, 0xD6, 0xD9));

  providers->read(readerSettingsProvider).update([](const ReaderSettings &s) {
    return s.copyWith({.theme = ReaderThemeKind::sepia});
  });
  // Checked before the queue is drained: the open sheet must restyle itself within the update
  // call.
  EXPECT_EQ(surface->styleSheet(), readerSheetStyle(ReaderThemeKind::sepia));
  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  auto *hint = panel->findChild<QLabel *>("encodingHint");
  ASSERT_NE(hint, nullptr);
  // The hint uses the sepia text colour 5B4636 with alpha 0x8C, 140 of 255, so it is about 55
  // percent opaque.
  EXPECT_EQ(hint->palette().color(QPalette::WindowText), QColor::fromRgba(0x8C5B4636));
  dismissSheet(panel);
}

TEST_F(EncodingPanelTest, ExpandedSheetsTakeMostOfTheWindow) {
  auto result = std::make_shared<SheetResult>();
  // A plain label is enough, as the height comes from the sheet and not from its content. In a
  // window 800 high the expanded sheet would be 680.
  auto *panel = new QLabel("search");
  spawn(awaitSheet(&window, providers.get(), panel, result, {.expanded = true}));
  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  ASSERT_NE(surfaceOf(panel), nullptr);
  EXPECT_EQ(surfaceOf(panel)->height(), int(window.height() * 0.85));
  // The answer has the same type that awaitSheet asks for, QString.
  closeSheet<QString>(panel, QStringLiteral("done"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->done; }, 2000));
  EXPECT_EQ(result->value, QStringLiteral("done"));
}

TEST(ReaderSheetScheme, AccentSurfaceAndForegroundOfTheTheme) {
  struct Row {
    ReaderThemeKind kind;
    QRgb primary, surface, onSurface;
    bool dark;
  };
  for (const Row r : {Row{ReaderThemeKind::light, 0xFF5C6BC0, 0xFFF4F4F6, 0xFF1F1F1F, false},
                      Row{ReaderThemeKind::sepia, 0xFF8A6D3B, 0xFFEADFC6, 0xFF5B4636, false},
                      Row{ReaderThemeKind::amoledBlack, 0xFF5C6BC0, 0xFF141414, 0xFFB8B8B8, true}}) {
    const ColorScheme s = readerSheetScheme(r.kind);
    EXPECT_EQ(s.primary.rgba(), r.primary);
    EXPECT_EQ(s.surface.rgba(), r.surface);
    EXPECT_EQ(s.onSurface.rgba(), r.onSurface);
    EXPECT_EQ(s.dark, r.dark);
  }
}

} // namespace
} // namespace parvel

namespace parvel {
namespace {

TEST_F(EncodingPanelTest, TheHeadIsReadByTheLoaderOfItsProvider) {
  QStringList asked;
  TextRereads loader;
  loader.readHeadWith = [&asked](QString path) {
    asked << QFileInfo(path).fileName();
    return QByteArray("from the loader");
  };
  // The new container carries none of the harness's overrides, so the test store has to be given
  // again along with the loader. This must come before open(), which hands the container to the
  // panel and the sheet.
  providers = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
      localStoreProvider.overrideWithValue(&store), textRereadsProvider.overrideWithValue(loader)});
  auto result = std::make_shared<SheetResult>();
  EncodingPanel *panel = open(writeFile("on the disk"), {"utf-8"}, "utf-8", result);
  ASSERT_FALSE(panel->rows().isEmpty());
  // A single entry shows that the head was asked for once; the preview below holds the loader's
  // bytes although the file on disk says something else.
  EXPECT_EQ(asked, QStringList{QStringLiteral("book1.txt")});
  EXPECT_EQ(panel->rows().first()->fullPreview(), QStringLiteral("from the loader"));
}

} // namespace
} // namespace parvel
