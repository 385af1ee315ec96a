#include "walkthrough_fixture.h"

#include "presentation/reader/page_jump_panel.h"
#include "support/zip_builder.h"

#include <QLineEdit>
#include <QPushButton>

#include <random>

using namespace parvel;
using namespace parvel::test;

namespace {

// A long Korean novel as readers have them: chapters, narration paragraphs
// of very different lengths, short lines of dialogue and blank lines.
QString novelText(qint64 targetChars) {
  const QString narration[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었고, 주인은 말없이 잔을 닦았다."),
      QStringLiteral("시장 골목을 지나던 아이들이 웃음소리를 남기고 사라졌다."),
      QStringLiteral("그녀는 편지를 몇 번이고 다시 읽었지만 끝내 답장을 쓰지 못했다."),
  };
  const QString dialogue[] = {
      QStringLiteral("“어디 가는 길이야?”"),
      QStringLiteral("“글쎄, 아직 모르겠어.”"),
      QStringLiteral("“비가 그치면 떠나자. 강을 따라 내려가면 마을이 나올 거야.”"),
      QStringLiteral("“응.”"),
  };
  std::mt19937 rng(20261217);
  QString t;
  int chapter = 0;
  qint64 nextChapter = 0;
  while (t.size() < targetChars) {
    if (t.size() >= nextChapter) {
      t += QStringLiteral("제%1장 강을 따라서\n\n").arg(++chapter);
      nextChapter = t.size() + 18000 + qint64(rng() % 8000);
    }
    const unsigned kind = rng() % 10;
    if (kind < 4) {
      t += dialogue[rng() % 4] + u'\n';
    } else if (kind == 4) {
      t += u'\n';
    } else {
      const int sentences = 1 + int(rng() % 9);
      for (int s = 0; s < sentences; ++s)
        t += narration[rng() % 6] + u' ';
      t += u'\n';
    }
  }
  return t;
}

} // namespace

struct PagesTest : WalkthroughTest {
  void SetUp() override {
    WalkthroughTest::SetUp();
    window.resize(1280, 900);
  }
  // The novel as a CP949 file of about 3 MB, opened by the reader's own loader.
  Book storeNovel() {
    const QString text = novelText(1'750'000);
    const QString path = dir.path() + QStringLiteral("/강.txt");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray bytes = fixture::cp949Bytes(text);
    EXPECT_GT(bytes.size(), 2'900'000) << "a 3 MB file";
    f.write(bytes);
    f.close();
    Book b;
    b.hash = contentHash(normalizeText(text));
    b.title = QStringLiteral("강");
    b.localPath = path;
    b.encoding = QStringLiteral("cp949");
    b.charCount = text.size();
    b.updatedAt = Instant::now();
    b.type = BookKind::text;
    store.putBook(b);
    return b;
  }
  // Closes the reader the way a reader leaves it, then opens the book again.
  ReaderView *reopen(const Book &b) {
    ReaderScreen *old = screen;
    // The first back with the bars shown only hides them.
    for (int i = 0; i < 3 && nav->top() == old; ++i)
      nav->maybePop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return nav->top() != old; }, 5000));
    return open(b);
  }
  PageInfo pages(ReaderView *view) {
    waitStill(view);
    EXPECT_TRUE(view->position()->pageInfo());
    return view->position()->pageInfo().value_or(PageInfo{});
  }
  // Types the page into the page jump panel and goes there.
  void jumpTo(ReaderView *view, qint64 page) {
    view->runCommand(ReaderCommand::pageJump);
    auto *panel = shownPanel<PageJumpPanel>();
    ASSERT_NE(panel, nullptr);
    panel->field()->setFocus();
    QTest::keyClicks(panel->field(), QString::number(page));
    QTest::mouseClick(panel->goButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  }
  // Jumps to the first page, page 100 and the last page of the shown total,
  // reading a few pages on after each: each shows its number, the total stays.
  void jumpsHold(ReaderView *view, qint64 total) {
    for (const qint64 page : {qint64(1), qint64(100), total}) {
      SCOPED_TRACE(page);
      jumpTo(view, page);
      const PageInfo landed = pages(view);
      EXPECT_EQ(landed.current, page);
      EXPECT_EQ(landed.total, total);
      for (int i = 0; i < 3 && page != total; ++i) {
        view->pageScroll(+1);
        EXPECT_EQ(pages(view).total, total);
      }
      EXPECT_GE(pages(view).current, page);
    }
  }
};

TEST_F(PagesTest, PageNumbersOfALongNovelHoldWhileReadingAcrossARestartAndFollowAResize) {
  const Book b = storeNovel();
  ReaderView *view = open(b, std::nullopt, true);
  ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
  // The first pages of reading do not move the total.
  const qint64 total = pages(view).total;
  ASSERT_GT(total, 400);
  for (int i = 0; i < 6; ++i) {
    view->pageScroll(+1);
    ASSERT_EQ(pages(view).total, total) << "after " << i + 1 << " pages";
  }
  saveShot(QStringLiteral("reader_pages_1280_light"));
  jumpsHold(view, total);

  // A restart at the same size shows the same page and total where the
  // reader left off.
  jumpTo(view, 100);
  view->pageScroll(+1);
  const PageInfo left = pages(view);
  view = reopen(b);
  EXPECT_EQ(pages(view), left);
  setTheme(ReaderThemeKind::dark);
  view->chrome()->setVisible(true);
  EXPECT_EQ(pages(view).total, total);
  saveShot(QStringLiteral("reader_pages_1280_dark"));
  view->chrome()->setVisible(false);

  // A narrower window holds more pages, and they hold in turn.
  window.resize(900, 900);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() == 900; }, 3000));
  const qint64 narrow = pages(view).total;
  EXPECT_GT(narrow, total * 11 / 10);
  jumpsHold(view, narrow);
  view = reopen(b);
  EXPECT_EQ(pages(view).total, narrow);

  // Back to the first size: the first total again.
  window.resize(1280, 900);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() == 1280; }, 3000));
  EXPECT_EQ(pages(view).total, total);
}
