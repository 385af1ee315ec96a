/*
 * Runs the reader from a stored book to painted pixels, in a real window with a Navigator. A test
 * stores a book, has the fixture push a ReaderScreen and wait until its stage leaves Loading, then
 * acts through the view's input, list, position or model. Effects are read from outside: the
 * store's progress, dirty keys and page cache, the value the push answers with, or a grabbed
 * image. Saves, scroll animations, picture decoding and page changes finish in the event loop, so
 * waits or settle() stand between such a step and its check. The game pad callbacks and the custom
 * theme colours are static, so they outlive a single screen.
 */
#include "presentation/reader/reader_screen.h"

#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/text/text_open.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/reader/toc_panel.h"
#include "presentation/ui/snack_bar.h"

#include "support/epub_builder.h"
#include "support/picture_book.h"
#include "support/screen_harness.h"

#include "data/local/formats/epub/epub_loader.h"
#include "support/screenshot.h"

#include <QBuffer>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// Korean prose, one paragraph per line, with an episode heading.
QString koreanText(int paragraphs) {
  // Paragraph p takes 3 + p % 3 sentences, starting at sentence p % 6 and wrapping round:
  // paragraph 0 has sentences 0, 1, 2, paragraph 1 has 1 to 4, paragraph 2 has 2 to 5 and then 0.
  // Changing a sentence or the order moves the offsets and the line counts that the tests rely on.
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("\"오늘은 꼭 돌아가야 해.\" 그녀가 조용히 말했다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
      QStringLiteral("골목 끝에서 종소리가 두 번 울렸다."),
  };
  QString t = QStringLiteral("제1화 안개 낀 강\n\n");
  for (int p = 0; p < paragraphs; ++p) {
    for (int s = 0; s < 3 + p % 3; ++s)
      t += sentences[(p + s) % 6] + u' ';
    t += u'\n';
  }
  return t;
}

// An empty page to lay over the reader: it takes no part in the game pad by itself, so a change in
// polling comes from the reader being covered or uncovered.
class OtherPage : public Page {};

// Builds the event that handleKey() takes, so a test can send a press, a repeat or a release one
// by one without the timing of a real keyboard.
HardwareKeyEvent key(KeyPhase phase, qint64 id, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  return HardwareKeyEvent{phase, LogicalKey::fromId(id), mods};
}

class ReaderScreenTest : public test::ScreenHarness {
protected:
  // The base tears its part down first, then the custom theme gets one fixed pair of colours. They
  // are set through a static call, so without this a test could leave its own pair to the next
  // one.
  void TearDown() override {
    ScreenHarness::TearDown();
    CustomReaderTheme::mirror(0xFFFFFDF5, 0xFF2B2B2B);
  }
  void setSettings(const ReaderSettingsChange &c) { test::changeReaderSettings(*providers, c); }

  // The name may lead into a subfolder of the test's directory, as "series/2화.txt" does; the
  // series test creates that folder before it calls this.
  Book storeBook(const QString &text, const QString &name = QStringLiteral("book.txt")) {
    return test::storeTextBook(store, dir.path(), text, name);
  }
  // Pushes a reader and keeps its result when it closes.
  ReaderScreen *open(ReaderScreen *screen) {
    // The task is not awaited here: started() runs as far as its co_await and goes on by itself
    // when the reader closes. The wait below ends on Failed as well as on Reading, so a caller
    // that needs the view checks the stage first.
    started(nav->push<FolderNeighbor>(screen));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->stage() != ReaderScreen::Stage::Loading; }, 5000));
    return screen;
  }
  QCoro::Task<> started(QCoro::Task<std::optional<FolderNeighbor>> push) {
    // Cleared before the wait, because a test may open several readers in turn: a result left from
    // the last one would make the next "has it closed" check pass at once.
    result.reset();
    result = co_await push;
  }
  // Lets queued position reports and timers run.
  // What the last step queued, and what that queued in turn (layout,
  // position reports, answers), has run.
  static void settle() { test::drainQueue(2); }
  // The cover is on top as soon as this returns, and callers check that without waiting. Its
  // answer is dropped.
  void spawnCover(Page *cover) { covering(nav->push<int>(cover)); }
  // Takes the task by value, so the coroutine itself keeps it until the cover closes.
  static QCoro::Task<> covering(QCoro::Task<std::optional<int>> push) { co_await push; }

  // Two levels with different meanings: the outer one is empty while the reader is open, the inner
  // one is empty when it closed without a neighbour to go to. Test has_value() on the outer one
  // before reading the inner one.
  std::optional<std::optional<FolderNeighbor>> result;
};

} // namespace

TEST_F(ReaderScreenTest, OpensAtTheSavedPositionScrollsSavesAndLeavesThePagePosition) {
  const QString text = koreanText(400);
  const Book b = storeBook(text);
  const OpenedText opened = openTextBytes(text.toUtf8());
  ReadingProgress p;
  p.bookHash = b.hash;
  // Three characters into the line, not at its start, so the test can tell whether opening keeps
  // the exact offset or rounds it to the start of the row.
  p.charOffset = opened.index.lineStarts[200] + 3;
  p.updatedAt = Instant::fromMillis(1000);
  store.putProgress(p);
  // Storing the progress marks it dirty. With the marks cleared, a dirty key seen later can only
  // come from the reader, which is what the checks after opening and after the wheel depend on.
  store.clearDirty(store.dirtyKeys());

  ReaderScreen *screen = open(new ReaderScreen(*providers, b));
  ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
  ReaderView *view = screen->view();
  settle();
  EXPECT_EQ(view->list()->itemPositions().first().index, 200);
  EXPECT_EQ(view->position()->offset(), p.charOffset); // the first report moves nothing
  EXPECT_FALSE(view->pageLabelText().isEmpty());
  EXPECT_TRUE(store.dirtyKeys().isEmpty());

  // One wheel notch toward the end: three text lines.
  QWheelEvent wheel(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Sent straight to the viewport, so neither the pointer's place nor the window's focus matters.
  // The scroll it starts is animated, hence the wait before the position is measured.
  QApplication::sendEvent(view->list()->viewport(), &wheel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->list()->isAnimating(); }, 2000));
  settle();
  // A row's leading edge is a fraction of the viewport height; multiplied by that height it gives
  // pixels. Three lines of size 17 at line height 1.75 are 3 * 29.75 = 89.25 pixels above the top
  // edge.
  EXPECT_NEAR(view->list()->itemPositions().first().leading * view->list()->viewport()->height(),
              -3 * 17.0 * 1.75, 0.5);
  // The save comes some time after the scroll, so the first dirty key is awaited before the stored
  // progress is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store.dirtyKeys().isEmpty(); }, 2000));
  // Row 200's three lines went above the edge, the space below them still
  // shows: the place is its start. A save from the way there may come first.
  EXPECT_EQ(view->position()->offset(), opened.index.lineStarts[200]);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return store.progress(b.hash)->charOffset == opened.index.lineStarts[200]; }, 2000))
      << store.progress(b.hash)->charOffset;
  EXPECT_EQ(store.progress(b.hash)->deviceName, thisDeviceName());

  // Keys of the defaults: a page forward, and continuous scrolling while held.
  const double before = view->list()->itemPositions().first().leading;
  // Only the press is sent: one page is turned by the key going down, and the animation must end
  // before the next key or its movement would mix with this one.
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::down, logical_keys::pageDown)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->list()->isAnimating(); }, 2000));
  EXPECT_NE(view->list()->itemPositions().first().leading, before);
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::down, logical_keys::arrowDown)));
  // The repeat is what a held key sends. Scrolling then goes on by itself until the release below,
  // which must stop it at once.
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::repeat, logical_keys::arrowDown)));
  EXPECT_TRUE(view->input()->keyScrolling());
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::up, logical_keys::arrowDown)));
  EXPECT_FALSE(view->input()->keyScrolling());
  EXPECT_FALSE(view->input()->handleKey(key(KeyPhase::down, 0x66))); // F alone
  // No neighbours: the episode keys are not handled.
  EXPECT_FALSE(view->input()->handleKey(key(KeyPhase::down, logical_keys::arrowRight)));
  // Space reaches the reader through the process-wide handler.
  const qint64 atSpace = view->list()->itemPositions().first().index;
  // Goes to the native window instead of handleKey(), so the whole way of a real key is covered,
  // not just the reader's own handling.
  QTest::keyClick(window.windowHandle(), Qt::Key_Space);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->list()->isAnimating(); }, 2000));
  EXPECT_GT(view->list()->itemPositions().first().index, atSpace);
  settle();

  // Leaving: the page position stays for the books tab; the result is none.
  const std::optional<PageInfo> shown = view->position()->pageInfo();
  // Taken before the reader is popped, since the view goes with it; the page cache is compared
  // with this copy afterwards.
  ASSERT_TRUE(shown);
  EXPECT_TRUE(nav->maybePop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(store.pageCache(b.hash), (PageCacheEntry{shown->current, shown->total}));
}

TEST_F(ReaderScreenTest, ClosesWithANeighbourAndAReopenedReaderAnswersTheOriginalCaller) {
  const Book b = storeBook(koreanText(20));
  ReaderScreen *first = open(new ReaderScreen(*providers, b));
  // One paragraph more than the stored book, so the text handed over differs from the one on disk.
  first->reopen(ReaderText{openTextBytes(koreanText(21).toUtf8()), {}, {}});
  // The new reader takes the place of the first one instead of lying on top: the depth stays 2,
  // the root page and one reader.
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() != first && nav->depth() == 2; }, 2000));
  auto *second = qobject_cast<ReaderScreen *>(nav->top());
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->stage() == ReaderScreen::Stage::Reading; }, 5000));
  // The swap must not answer the caller of the first push. That answer comes when the second
  // reader closes, and carries the neighbour given to popRoute().
  EXPECT_FALSE(result.has_value());
  FolderNeighbor next;
  next.path = QStringLiteral("/books/next.txt");
  next.name = QStringLiteral("next");
  second->popRoute(next);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
  EXPECT_EQ(*result, next);
}

TEST_F(ReaderScreenTest, TheReaderTakesTheGamepadBackWheneverItIsInFrontAgain) {
  const Book b = storeBook(koreanText(300));
  ReaderScreen *screen = open(new ReaderScreen(*providers, b));
  ReaderView *view = screen->view();
  EXPECT_TRUE(GamepadInput::isPolling());

  // A covering screen installs its own callbacks; the reader ignores input meanwhile.
  int otherPresses = 0;
  auto *cover = new OtherPage;
  // Replaces the reader's callback in the static slot, as another screen would. It counts into a
  // local variable, so it must be out of the slot before the test ends; the reader's return does
  // that.
  GamepadInput::onButton = [&](GamepadButton, bool) { ++otherPresses; };
  spawnCover(cover);
  ASSERT_EQ(nav->top(), cover);
  // Calls the reader's handler directly, past the static slot: even if a press reaches it while it
  // is covered, it must not count as the user moving.
  view->input()->onGamepadButton(GamepadButton::a, true);
  EXPECT_FALSE(view->position()->userMoved());

  cover->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() == screen; }, 2000));
  // Goes through the slot this time. The counter staying at 0 shows that the cover's callback is
  // gone, and the running animation shows that the reader's own one answered.
  GamepadInput::onButton(GamepadButton::a, true);
  EXPECT_EQ(otherPresses, 0);
  EXPECT_TRUE(view->position()->userMoved());
  EXPECT_TRUE(view->list()->isAnimating());
  EXPECT_TRUE(GamepadInput::isPolling());

  // With the pad switched off in the settings, polling stops.
  ReaderSettingsChange off;
  off.gamepadInput = false;
  // Checked without a wait: the reader follows the changed setting during this call.
  setSettings(off);
  EXPECT_FALSE(GamepadInput::isPolling());
}

namespace {

// Every object that took a timer tick while it was installed.
struct TimerTicks : QObject {
  // A filter on the application object sees the events of every object in its thread, so timers
  // are found without knowing who owns them.
  TimerTicks() { QCoreApplication::instance()->installEventFilter(this); }
  ~TimerTicks() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject *watched, QEvent *event) override {
    // An object is noted at its first tick only; a timer that never fires while the filter is
    // installed stays unknown.
    if (event->type() == QEvent::Timer && !seen.contains(watched)) {
      seen.insert(watched);
      alive.append(watched);
    }
    // The event is only watched. Returning true would swallow the tick and stop the very timers
    // under test.
    return false;
  }
  // Those whose timers still run faster than once a second, by class name.
  QStringList fast() const {
    // Asks the dispatcher what is registered now, so an object that ticked earlier but has since
    // stopped or slowed its timer is not listed. A poll every 2000 ms passes, one every 16 ms is
    // reported.
    QStringList out;
    for (const QPointer<QObject> &o : alive)
      if (o)
        for (const QAbstractEventDispatcher::TimerInfo &t :
             QAbstractEventDispatcher::instance()->registeredTimers(o))
          if (t.interval < 1000)
            out << QStringLiteral("%1 every %2 ms")
                       .arg(QString::fromLatin1(o->metaObject()->className()))
                       .arg(t.interval);
    return out;
  }
  // The set answers whether an object was seen and its pointers are never followed; the list
  // beside it holds guarded pointers, which turn null when an object is deleted, so fast() can
  // skip it.
  QSet<QObject *> seen;
  QList<QPointer<QObject>> alive;
};

} // namespace

// A book open and nothing happening: no timer keeps waking the GUI thread
// many times a second (the game-pad poll without a pad ran every 16 ms).
TEST_F(ReaderScreenTest, AnIdleReaderWithoutAPadKeepsNoFastTimerRunning) {
  // Installed before the reader opens, so ticks from its loading and first layout are caught too.
  TimerTicks ticks;
  const Book b = storeBook(koreanText(300));
  open(new ReaderScreen(*providers, b));
  ASSERT_TRUE(GamepadInput::isPolling());
  // The poll has found no pad and slowed down.
  ASSERT_TRUE(
      QTest::qWaitFor([] { return GamepadInput::pollInterval() == std::chrono::milliseconds(2000); }, 5000));
  // Compared as a list rather than by its size, so a failure names the class and the interval of
  // each timer.
  EXPECT_EQ(ticks.fast(), QStringList{});
}

TEST_F(ReaderScreenTest, AFileThatCannotBeOpenedShowsTheErrorView) {
  Book b;
  // The stored record is complete but nothing is written at its path, so the failure comes from
  // opening the file, not from looking up the book.
  b.hash = QString(64, u'e');
  b.title = QStringLiteral("사라진 책");
  b.localPath = dir.path() + QStringLiteral("/missing.txt");
  store.putBook(b);
  ReaderScreen *screen = open(new ReaderScreen(*providers, b));
  EXPECT_EQ(screen->stage(), ReaderScreen::Stage::Failed);
  auto *label = screen->findChild<QLabel *>(QStringLiteral("readerFailure"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("파일을 열 수 없습니다.\n") + b.localPath);
  EXPECT_TRUE(nav->maybePop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
  // A file that is gone does not remove the book from the store.
  EXPECT_TRUE(store.book(b.hash).has_value());
}

TEST_F(ReaderScreenTest, AChangedFileSaysHowThePositionWasCarriedOver) {
  const Book b = storeBook(koreanText(30));
  ReadingProgress p;
  p.bookHash = b.hash;
  p.charOffset = 500;
  p.updatedAt = Instant::fromMillis(1000);
  store.putProgress(p);
  // The file on disk is now a different text without chapters in common.
  QFile f(b.localPath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // 4000 characters without a heading or a line feed: no chapter to match the old text by, so the
  // position can only be carried over in proportion.
  f.write(QString(4000, u'가').toUtf8());
  f.close();

  ReaderScreen *screen = open(new ReaderScreen(*providers, b));
  ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
  // Other content means another hash, so the reader now works on a different book record, and the
  // position is looked up under the new hash below.
  EXPECT_NE(screen->view()->book().hash, b.hash);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !SnackBarHost::of(&window)->currentText().isEmpty(); }, 2000));
  EXPECT_EQ(SnackBarHost::of(&window)->currentText(),
            QStringLiteral("파일 내용이 바뀌어 위치를 비율로 복원했습니다"));
  EXPECT_EQ(screen->view()->position()->offset(), store.progress(screen->view()->book().hash)->charOffset);
}

TEST_F(ReaderScreenTest, AKoreanPageInEachOfTheFiveThemes) {
  const QString text = koreanText(60);
  const Book b = storeBook(text);
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark, ReaderThemeKind::sepia,
                                     ReaderThemeKind::amoledBlack, ReaderThemeKind::custom}) {
    ReaderSettingsChange c;
    c.theme = kind;
    setSettings(c);
    const QString name = readerThemeName(kind);
    ReaderScreen *screen = open(new ReaderScreen(*providers, b, std::nullopt, 0));
    ReaderView *view = screen->view();
    // A search hit, a highlight and a selection, to show the decorations too.
    SearchResult hits = searchText(text, QStringLiteral("바람"), false);
    // The three decorations lie close to the start, so one picture shows them all: "바람" and "그는"
    // first occur in paragraph 0, "작은" at the end of paragraph 1.
    view->model()->setSearch(hits);
    Highlight h;
    h.startOff = text.indexOf(u"그는");
    // Twenty characters from "그는" end after "멀리", in the middle of the sentence, so the picture
    // shows a highlight that starts and stops inside running text.
    h.endOff = h.startOff + 20;
    h.color = 1;
    view->model()->setHighlights({h});
    // The range is start and end, not start and length: nine characters cover "작은 찻집의 창가".
    view->model()->setSelection(TextRange{text.indexOf(u"작은"), text.indexOf(u"작은") + 9});
    // The model was changed behind the list's back, so the list is told to take up the new
    // decorations before the picture is taken.
    view->list()->decorationsChanged();
    settle();
    const QImage shot = window.grab().toImage();
    // Five pixels from the left at half height lies in the page margin, where no letter is drawn,
    // so the colour must equal the theme's background exactly.
    EXPECT_EQ(shot.pixelColor(5, shot.height() / 2), QColor::fromRgba(readerThemeColors(kind).background))
        << name.toStdString();
    EXPECT_TRUE(shot.save(out + QStringLiteral("/reader_%1.png").arg(name)));
    screen->pop();
    // The next round pushes a new reader; waiting for the root page keeps two readers from being
    // open at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
  }
}

TEST_F(ReaderScreenTest, AnEpubOpensAsTextWithItsStylesAndImagesAndTheBarsShown) {
  QImage red(40, 30, QImage::Format_RGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  const QString path = dir.path() + QStringLiteral("/book.epub");
  ASSERT_TRUE(
      fixture::EpubBuilder()
          .chapter("c1.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral(
                                   "<p>첫 문단 <b>굵은 글씨</b></p><p><img src=\"red.png\"/></p><p>끝</p>")))
          .resource("red.png", png, "image/png")
          .writeTo(path));
  // The test reads the same file on its own to learn the offsets of the styles and images; the
  // reader's rows are then looked up with them.
  const EpubOpenResult opened = openEpubSync(path);
  ASSERT_EQ(opened.images.size(), 1);
  ASSERT_FALSE(opened.styles.isEmpty());
  Book b = opened.toBook();
  b.localPath = path;
  store.putBook(b);

  ReaderScreen *screen = open(new ReaderScreen(*providers, b));
  ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
  ReaderView *view = screen->view();
  EXPECT_EQ(view->book().hash, b.hash);

  // The bold run changes the layout of its line.
  const qint64 boldLine = opened.text.index.lineForOffset(opened.styles.first().start);
  // The base style is regular weight 400. The row must come back cut into segments, one of them at
  // 700 for the bold words.
  const auto styled = view->model()->rowStyles(boldLine, SegmentStyle{17.0, 400, false});
  ASSERT_TRUE(styled.has_value());
  EXPECT_TRUE(std::any_of(styled->begin(), styled->end(),
                          [](const LineSegment &s) { return s.style.weight == 700; }));

  // The image is read from the book and decoded off the GUI thread.
  const qint64 imageLine = opened.text.index.lineForOffset(opened.images.first().offset);
  ASSERT_EQ(view->model()->rowImageCount(imageLine), 1);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->model()->rowImage(imageLine, 0).state == RowImage::State::Ready; }, 5000));
  // The picture keeps its own 40 by 30: it fits on the page and is not enlarged.
  EXPECT_EQ(view->model()->rowImage(imageLine, 0).image.size(), QSize(40, 30));

  // An EPUB opens with its bars shown: the first back only hides them.
  EXPECT_TRUE(view->chrome()->visible());
  // False means the back was used up inside the reader. The second one, with the bars hidden,
  // closes it.
  EXPECT_FALSE(nav->maybePop());
  EXPECT_FALSE(view->chrome()->visible());
  EXPECT_TRUE(nav->maybePop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
}

TEST_F(ReaderScreenTest, TheEpisodeKeysCloseTheReaderWithTheFoldersNeighbours) {
  // Created first, because the neighbours and the book itself are written into it.
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("series")));
  for (const char *name : {"series/1화.txt", "series/3화.txt"}) {
    QFile f(dir.path() + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // The book is episode 2 between 1 and 3, so both directions have a neighbour and a mix-up of the
  // two shows in the file name.
  const Book b = storeBook(koreanText(10), QStringLiteral("series/2화.txt"));
  store.addSeries(QStringLiteral("연재"), dir.path() + QStringLiteral("/series"));

  // Each case closes its reader by itself, so the loop opens a new one every time and needs no
  // pop.
  struct Case {
    const char *what;
    std::function<void(ReaderView *)> act;
    QString expected;
  };
  const QList<Case> cases = {
      {"next episode key",
       [](ReaderView *v) {
         EXPECT_TRUE(v->input()->handleKey(key(KeyPhase::down, logical_keys::arrowRight)));
       },
       QStringLiteral("3화.txt")},
      {"previous episode key",
       [](ReaderView *v) {
         EXPECT_TRUE(v->input()->handleKey(key(KeyPhase::down, logical_keys::arrowLeft)));
       },
       QStringLiteral("1화.txt")},
      {"gamepad right shoulder", [](ReaderView *v) { v->input()->onGamepadButton(GamepadButton::rb, true); },
       QStringLiteral("3화.txt")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ReaderScreen *screen = open(new ReaderScreen(*providers, b));
    ReaderView *view = screen->view();
    ASSERT_TRUE(view->neighbors().next && view->neighbors().prev);
    // A repeat must be left alone: otherwise an arrow still held down would run through one
    // episode after another. Were it handled here, the reader would close before the case acts.
    EXPECT_FALSE(view->input()->handleKey(key(KeyPhase::repeat, logical_keys::arrowRight)));
    c.act(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
    // The outer level says that the reader closed, this one that it closed with a neighbour.
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(QFileInfo((*result)->path).fileName(), c.expected);
    EXPECT_TRUE(QFileInfo((*result)->path).isAbsolute());
  }
}

TEST_F(ReaderScreenTest, APageOverTheReaderSwitchesTheGamepadPollingOffUntilItIsInFrontAgain) {
  const Book b = storeBook(koreanText(100));
  ReaderScreen *screen = open(new ReaderScreen(*providers, b));
  ASSERT_TRUE(GamepadInput::isPolling());
  auto *cover = new OtherPage;
  spawnCover(cover);
  ASSERT_EQ(nav->top(), cover);
  // Stops as soon as the cover is pushed, with no wait, unlike the return, which is checked only
  // once the reader is on top again.
  EXPECT_FALSE(GamepadInput::isPolling());
  cover->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() == screen; }, 2000));
  EXPECT_TRUE(GamepadInput::isPolling());
  // With the pad off in the settings, coming back leaves it off.
  ReaderSettingsChange off;
  off.gamepadInput = false;
  setSettings(off);
  // A second cover is needed because coming back to the front is what starts the polling again;
  // here that step has to respect the setting.
  auto *again = new OtherPage;
  spawnCover(again);
  again->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() == screen; }, 2000));
  EXPECT_FALSE(GamepadInput::isPolling());
}

namespace {

QByteArray pngOf(QSize size, QColor color) {
  // No alpha channel, and PNG loses nothing, so tests can compare the decoded colours for
  // equality.
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

} // namespace

TEST_F(ReaderScreenTest, PicturePagesAndSvgPicturesShowInTheTextViewAtTheirShownSize) {
  // A cover, an illustration page between two chapters and an SVG with
  // only a very large viewBox, inside a chapter.
  const QString path = dir.path() + QStringLiteral("/pictures.epub");
  // Drawn at its nominal size it would have 6 billion pixels, about 24 GB at four bytes each, so
  // it has to be rendered at the shown size. The circle covers the middle and leaves the corners
  // to the rectangle, which gives two colours to check.
  const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100000 60000\">"
                         "<rect width=\"100000\" height=\"60000\" fill=\"#2050c0\"/>"
                         "<circle cx=\"50000\" cy=\"30000\" r=\"20000\" fill=\"#f0c020\"/></svg>";
  auto x = [](const QString &body) { return fixture::EpubBuilder::xhtml(body); };
  ASSERT_TRUE(
      fixture::EpubBuilder()
          .chapter("cover.xhtml", x(QStringLiteral("<div><img src=\"cover.png\"/></div>")))
          .chapter("c1.xhtml", x(QStringLiteral("<h1>제1화</h1><p>아침 안개가 강물 위로 흩어졌다.</p>"
                                                "<p><img src=\"map.svg\"/></p><p>지도 아래의 글.</p>")))
          .chapter("plate.xhtml", x(QStringLiteral("<div><img src=\"plate.png\"/></div>")))
          .chapter("c2.xhtml", x(QStringLiteral("<h1>제2화</h1><p>바람이 불었다.</p>")))
          .resource("cover.png", pngOf(QSize(300, 200), QColor(0xC0, 0x30, 0x30)), "image/png")
          .resource("plate.png", pngOf(QSize(200, 120), QColor(0x30, 0xA0, 0x40)), "image/png")
          .resource("map.svg", svg, "image/svg+xml")
          .writeTo(path));
  const EpubOpenResult opened = openEpubSync(path);
  // The pictures come in reading order: 0 is the cover, 1 the SVG, 2 the plate. The indexes used
  // below depend on it.
  ASSERT_EQ(opened.images.size(), 3);
  Book b = opened.toBook();
  b.localPath = path;
  store.putBook(b);

  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark}) {
    ReaderSettingsChange c;
    c.theme = kind;
    setSettings(c);
    ReaderScreen *screen = open(new ReaderScreen(*providers, b, std::nullopt, 0));
    ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
    ReaderView *view = screen->view();
    // Waits for the end of Loading rather than for Ready, so a picture that fails is reported at
    // once with its entry name instead of after the full five seconds.
    for (const EpubImageAnchor &a : opened.images) {
      const qint64 line = opened.text.index.lineForOffset(a.offset);
      ASSERT_EQ(view->model()->rowImageCount(line), 1) << a.entry.toStdString();
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return view->model()->rowImage(line, 0).state != RowImage::State::Loading; }, 5000));
      EXPECT_EQ(view->model()->rowImage(line, 0).state, RowImage::State::Ready) << a.entry.toStdString();
    }
    // The SVG is drawn no larger than it is shown: the list's width and the
    // picture height limit, its own proportions kept.
    const QImage map =
        view->model()->rowImage(opened.text.index.lineForOffset(opened.images[1].offset), 0).image;
    // The size without the screen's pixel ratio: on a display at factor 2 the image has twice the
    // pixels but must still fit the same space.
    const QSizeF shown = map.deviceIndependentSize();
    // One unit of slack here and in the height check allows for rounding to whole pixels.
    EXPECT_LE(shown.width(), view->list()->viewport()->width() + 1);
    EXPECT_LE(shown.height(), 0.55 * window.height() + 1);
    // 100000 / 60000 is about 1.667. The tolerance of 0.02 takes in the rounding of both sides but
    // not a stretched picture.
    EXPECT_NEAR(shown.width() / shown.height(), 100000.0 / 60000.0, 0.02);
    EXPECT_EQ(map.pixelColor(map.width() / 2, map.height() / 2), QColor(0xf0, 0xc0, 0x20));
    // Near the corner and outside the circle, so the rectangle's blue shows there.
    EXPECT_EQ(map.pixelColor(2, 2), QColor(0x20, 0x50, 0xc0));
    settle();
    parvel::test::savedShot(&window,
                            out + QStringLiteral("/reader_picture_pages_%1.png").arg(readerThemeName(kind)));
    // Further down: the illustration page between the chapters.
    view->list()->jumpTo(opened.text.index.lineForOffset(opened.images[2].offset), 0.0);
    settle();
    parvel::test::savedShot(
        &window, out + QStringLiteral("/reader_picture_pages_%1_plate.png").arg(readerThemeName(kind)));
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
  }
}

namespace {

// Korean prose of about `chars` units in one line: no line feed anywhere.
QString oneLongLine(qsizetype chars) {
  // Nine words, stepped through by 7. As 7 and 9 share no factor, nine steps use each word once:
  // 0, 7, 5, 3, 1, 8, 6, 4, 2. Adding i / 9 starts the next nine at word 1, so neighbouring
  // stretches differ.
  const QString words[] = {
      QStringLiteral("아침"),    QStringLiteral("안개가"), QStringLiteral("강물"),
      QStringLiteral("위로"),    QStringLiteral("천천히"), QStringLiteral("흩어지고"),
      QStringLiteral("있었다."), QStringLiteral("그는"),   QStringLiteral("바라보았다.")};
  QString t;
  // Stops at the first word that reaches the wanted length, so the text can be a few characters
  // longer than asked, never shorter.
  for (int i = 0; t.size() < chars; ++i)
    t += words[(i * 7 + i / 9) % 9] + u' ';
  return t;
}

// How close two colours are, channel by channel (JPEG moves them a little).
bool near(QColor a, QColor b) {
  // The limit is inclusive and holds for each channel alone: 200 against 212 is near, 200 against
  // 213 is not, however well the other two agree.
  return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
         std::abs(a.blue() - b.blue()) <= 12;
}

} // namespace

// A book of one line far longer than a screen reads as any other: moving
// through it moves the position and the page, the place saved is where the
// reader was and the book reopens there; a search hit deep in the line is
// brought into view and a highlight there is drawn.
TEST_F(ReaderScreenTest, ABookOfOneLongLinePagesSavesAndReopensWhereItWasLeft) {
  // The last sentence uses a word that the generated text does not contain, so searching for it
  // gives an offset at the very end.
  const QString text = oneLongLine(300'000) + QStringLiteral("유니콘이 나타났다.");
  const Book b = storeBook(text);
  ReaderScreen *screen = open(new ReaderScreen(*providers, b, std::nullopt, 0));
  ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
  ReaderView *view = screen->view();
  settle();
  const TextIndex index = view->model()->index(); // the view goes when the reader closes
  // The text has no line feed, so these starts come from cutting the one line into rows; without
  // that there would be a single row and no position finer than the whole book.
  EXPECT_GT(index.lineStarts.size(), 100);

  for (int page = 0; page < 12; ++page) {
    EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::down, logical_keys::pageDown)));
    // The release ends the press, so the next round is a new page turn and not a held key.
    EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::up, logical_keys::pageDown)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->list()->isAnimating(); }, 2000));
    settle();
  }
  const ItemPosition top = view->list()->itemPositions().first();
  const qint64 offset = view->position()->offset();
  EXPECT_GT(top.index, 0);
  // The place is the text line at the top edge (or the next one when only
  // the space between lines shows of it), inside the row it cuts.
  EXPECT_GE(offset, view->list()->offsetNear(QPointF(0, 0.5)).value_or(-1));
  // One text line is 17 * 1.75 = 29.75 pixels, so the second probe lies exactly one line below the
  // first, and the place must fall between the two.
  EXPECT_LE(offset, view->list()->offsetNear(QPointF(0, 0.5 + 17.0 * 1.75)).value_or(-1));
  // The row's start is the lower limit: the place may be deep inside the row, but never before it.
  EXPECT_GE(offset, index.lineStarts[top.index]);
  ASSERT_TRUE(view->position()->pageInfo());
  EXPECT_GT(view->position()->pageInfo()->current, 5);
  // The book had no progress at all before this, so its mere presence shows that a save has
  // happened.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.progress(b.hash).has_value(); }, 2000));
  EXPECT_EQ(store.progress(b.hash)->charOffset, offset);

  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  EXPECT_TRUE(window.grab().toImage().save(out + QStringLiteral("/reader_one_long_line.png")));

  EXPECT_TRUE(nav->maybePop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));
  // Closing the reader must leave the saved place as it was, since the reopening below starts from
  // it.
  ASSERT_EQ(store.progress(b.hash)->charOffset, offset);

  // Reopened: the same line at the top.
  ReaderScreen *again = open(new ReaderScreen(*providers, b));
  ASSERT_EQ(again->stage(), ReaderScreen::Stage::Reading);
  view = again->view();
  settle();
  EXPECT_EQ(view->list()->itemPositions().first().index, top.index);
  EXPECT_EQ(view->position()->offset(), offset);

  // The search's jump shows the hit at the very end of the line.
  const qint64 hit = text.indexOf(u"유니콘");
  // The hit is far below the pages turned so far, so it is out of view until this jump.
  view->position()->jumpToOffset(hit, 0.35);
  settle();
  const double h = view->list()->viewport()->height();
  // Probes one pixel inside the top and the bottom edge give the first and last offsets on screen;
  // the hit's three characters must lie between them.
  const std::optional<qint64> shownFrom = view->list()->offsetNear(QPointF(40, 1));
  const std::optional<qint64> shownTo = view->list()->offsetNear(QPointF(40, h - 1));
  ASSERT_TRUE(shownFrom && shownTo);
  EXPECT_LE(*shownFrom, hit);
  EXPECT_GE(*shownTo, hit + 3);

  // A highlight deep in the line decorates the row it is in, and only that part.
  Highlight mark;
  mark.startOff = hit;
  mark.endOff = hit + 3;
  // The list is not told, because only the model is questioned from here on and nothing is drawn.
  view->model()->setHighlights({mark});
  const qint64 row = index.lineForOffset(hit);
  const auto decorated = view->model()->rowDecorations(row, SegmentStyle{17.0, 400, false});
  ASSERT_TRUE(decorated.has_value());
  // Start and end must match to the character, so a highlight spread over the whole row would
  // fail.
  EXPECT_TRUE(std::any_of(decorated->begin(), decorated->end(), [&](const LineSegment &s) {
    return s.start == hit && s.end == hit + 3 && s.background == SegmentBackground::Highlight;
  }));
  // A row without decorations gives no value at all, rather than an empty list.
  EXPECT_FALSE(view->model()->rowDecorations(row - 1, SegmentStyle{17.0, 400, false}).has_value());
}

// A comic whose pages fall back to descriptions shows its pictures in the
// text view, and its contents panel lists every entry, hidden ones too, each
// on its page.
TEST_F(ReaderScreenTest, APictureBookShowsItsPagesAndItsWholeContentsInTheTextView) {
  const fixture::PictureBook comic = fixture::comicWithFallbacks();
  const QString path = dir.path() + QStringLiteral("/comic.epub");
  ASSERT_TRUE(comic.book.writeTo(path));
  const EpubOpenResult opened = openEpubSync(path);
  Book b = opened.toBook();
  b.localPath = path;
  store.putBook(b);

  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  ASSERT_TRUE(QDir().mkpath(out));
  for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark}) {
    ReaderSettingsChange c;
    c.theme = kind;
    setSettings(c);
    ReaderScreen *screen = open(new ReaderScreen(*providers, b, std::nullopt, 0));
    ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
    ReaderView *view = screen->view();
    // The pages carry descriptions as a fallback; none of that wording may end up in the text once
    // the pictures are shown.
    EXPECT_FALSE(view->model()->text().contains(comic.descriptionWord));
    // Picture i is expected on row i, counted from 0, so the rows are looked up without going
    // through offsets.
    for (qsizetype i = 0; i < comic.pictures.size(); ++i) {
      ASSERT_EQ(view->model()->rowImageCount(i), 1) << i;
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return view->model()->rowImage(i, 0).state != RowImage::State::Loading; }, 5000));
      ASSERT_EQ(view->model()->rowImage(i, 0).state, RowImage::State::Ready) << i;
      // The page's own picture: its colour at a corner, not a description.
      const QImage page = view->model()->rowImage(i, 0).image;
      EXPECT_TRUE(near(page.pixelColor(3, 3), comic.colours[i])) << i;
    }
    settle();
    parvel::test::savedShot(&window, out + QStringLiteral("/reader_comic_%1.png").arg(readerThemeName(kind)));

    view->runCommand(ReaderCommand::toc);
    TocPanel *panel = nullptr;
    // The panel appears some time after the command, so the condition stores what it finds in the
    // outer variable and is asked again until that is not null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = window.findChild<TocPanel *>()) != nullptr; }, 5000));
    QAbstractItemModel *rows = panel->chapterList()->model();
    // The row count must equal the full contents of the fixture, hidden entries included; the loop
    // below also relies on it when it indexes both by the same row.
    ASSERT_EQ(rows->rowCount(), comic.contents.size());
    for (int r = 0; r < rows->rowCount(); ++r)
      EXPECT_TRUE(rows->index(r, 0).data().toString().contains(comic.contents[r].first))
          << rows->index(r, 0).data().toString().toStdString();
    settle();
    parvel::test::savedShot(&window,
                            out + QStringLiteral("/reader_comic_contents_%1.png").arg(readerThemeName(kind)));
    // The hidden entry leads to its page.
    panel->tapChapter(2);
    // The tap closes the panel and deletes it, so neither the panel nor its model may be used
    // after this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<TocPanel *>() == nullptr; }, 5000));
    // A row counts as shown when it is among the list's current item positions, even if only a
    // part of it is visible.
    auto shown = [&](qint64 row) {
      const QList<ItemPosition> &rows = view->list()->itemPositions();
      return std::any_of(rows.begin(), rows.end(), [&](const ItemPosition &p) { return p.index == row; });
    };
    // Both halves are needed: row 2 in view could also mean that the list had not moved, and row 0
    // being gone rules that out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown(2) && !shown(0); }, 5000));
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
  }
}

// A picture the document carries in a data: URL shows like one of the book's.
TEST_F(ReaderScreenTest, APictureInADataUrlShowsInTheTextView) {
  // The colour and the uncommon size are checked again at the end, so a placeholder or another
  // picture would not pass.
  const QByteArray png = pngOf(QSize(48, 32), QColor(0x20, 0x90, 0x40));
  const QString path = dir.path() + QStringLiteral("/data.epub");
  ASSERT_TRUE(
      fixture::EpubBuilder()
          .chapter("c.xhtml", fixture::EpubBuilder::xhtml(
                                  QStringLiteral("<p>위</p><p><img src=\"data:image/png;base64,%1\"/></p>"
                                                 "<p>아래</p>")
                                      .arg(QString::fromLatin1(png.toBase64()))))
          .writeTo(path));
  const EpubOpenResult opened = openEpubSync(path);
  // The builder gets no resource for this picture, so the one anchor found here comes from the
  // data: URL alone.
  ASSERT_EQ(opened.images.size(), 1);
  Book b = opened.toBook();
  b.localPath = path;
  store.putBook(b);
  ReaderScreen *screen = open(new ReaderScreen(*providers, b, std::nullopt, 0));
  ASSERT_EQ(screen->stage(), ReaderScreen::Stage::Reading);
  ReaderView *view = screen->view();
  const qint64 line = opened.text.index.lineForOffset(opened.images.first().offset);
  ASSERT_EQ(view->model()->rowImageCount(line), 1);
  // A data: picture passes through the same loading states as one from the book's files, so it is
  // awaited in the same way.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->model()->rowImage(line, 0).state != RowImage::State::Loading; }, 5000));
  ASSERT_EQ(view->model()->rowImage(line, 0).state, RowImage::State::Ready);
  EXPECT_EQ(view->model()->rowImage(line, 0).image.size(), QSize(48, 32));
  EXPECT_EQ(view->model()->rowImage(line, 0).image.pixelColor(5, 5), QColor(0x20, 0x90, 0x40));
}
