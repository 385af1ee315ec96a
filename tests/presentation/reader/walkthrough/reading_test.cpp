#include "walkthrough_fixture.h"

#include "data/tts/platform_tts_engine.h"
#include "presentation/reader/bookmark_panel.h"
#include "presentation/reader/hint_action_button.h"
#include "presentation/reader/page_jump_panel.h"
#include "presentation/reader/toc_panel.h"
#include "presentation/reader/tts_panel.h"

#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include <cmath>

using namespace parvel;
using namespace parvel::test;

namespace {

// The platform's speech with no working audio output: every utterance
// "ends" as soon as it is said.
class SilentClient : public SpeechClient {
public:
  explicit SilentClient(int *spoken) : spoken_(spoken) {}
  QCoro::Task<> awaitCompletion() override { co_return; }
  QCoro::Task<std::optional<QList<SpeechVoice>>> voices() override {
    co_return QList<SpeechVoice>{{QStringLiteral("ko"), QStringLiteral("ko-KR")}};
  }
  void setLanguage(const QString &) override {}
  void setVoice(const SpeechVoice &) override {}
  void setRate(double) override {}
  void setPitch(double) override {}
  QCoro::Task<> speak(QString) override {
    ++*spoken_;
    co_return;
  }
  QCoro::Task<> stop() override { co_return; }

private:
  int *spoken_;
};

QString snackText(QWidget *w) {
  return SnackBarHost::of(w)->currentText();
}

// The first row in view, whole or in part.
ItemPosition firstShownRow(ReaderView *view) {
  for (const ItemPosition &p : view->list()->itemPositions())
    if (p.trailing > 0.0 && p.leading < 1.0)
      return p;
  return ItemPosition{};
}

} // namespace

TEST_F(WalkthroughTest, AMemoTypedInTheRealDialogIsSavedAndTabMovesOn) {
  setTheme(ReaderThemeKind::dark);
  const Book b = storeBook(chapteredKoreanText(2, 40));
  ReaderView *view = open(b, 0, true);
  view->addBookmark();
  ASSERT_EQ(store.bookmarks(b.hash).size(), 1);
  view->runCommand(ReaderCommand::bookmarks);
  auto *panel = shownPanel<BookmarkPanel>();
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->model()->rowCount(), 1);

  // The pencil: the second action from the right of the row.
  const QRect row = panel->list()->visualRect(panel->model()->index(0, 0));
  QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {},
                    QPoint(row.right() - 8 - 36 - 18, row.center().y()));
  QDialog *dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QDialog *d : window.findChildren<QDialog *>(QStringLiteral("memoDialog")))
          if (d->isVisible())
            dialog = d;
        return dialog != nullptr;
      },
      3000));
  auto *field = dialog->findChild<QPlainTextEdit *>(QStringLiteral("memoField"));
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // Typed as the input method hands Korean in: as committed text.
  QTest::keyClicks(field, QStringLiteral("memo "));
  field->insertPlainText(QStringLiteral("다시 읽을 곳"));
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("memo 다시 읽을 곳"));
  EXPECT_NE(dialog->focusWidget(), field);
  // The dialog inside the reader takes the reader theme too.
  const QImage shot = dialog->grab().toImage();
  EXPECT_LT(luminance(shot.pixelColor(4, shot.height() - 4)), 0.5);
  EXPECT_TRUE(shot.save(artifacts() + QStringLiteral("/reader_memo_dialog_dark.png")));

  auto *save = dialog->findChild<QPushButton *>(QStringLiteral("saveButton"));
  ASSERT_NE(save, nullptr);
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QList<Bookmark> marks = store.bookmarks(b.hash);
        return marks.size() == 1 && marks[0].memo == QStringLiteral("memo 다시 읽을 곳");
      },
      3000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return panel->model()->rowCount() == 1 &&
               panel->model()->item(0)->data(BookmarkPanel::MemoRole).toString() ==
                   QStringLiteral("메모: memo 다시 읽을 곳");
      },
      3000));
  saveShot(QStringLiteral("reader_panel_bookmarks_memo_dark"));
}

TEST_F(WalkthroughTest, ReadAloudWithoutAudioStopsOnceSaysSoAndKeepsThePlace) {
  int spoken = 0;
  makeEngine = [&spoken] {
    return std::make_unique<PlatformTtsEngine>(std::make_unique<SilentClient>(&spoken));
  };
  const QString text = chapteredKoreanText(3, 80);
  const Book b = storeBook(text);
  const qint64 at = text.indexOf(QStringLiteral("제2화"));
  ReaderView *view = open(b, at, true);
  ASSERT_EQ(view->position()->offset(), at);

  view->runCommand(ReaderCommand::tts);
  auto *panel = shownPanel<TtsPanel>();
  ASSERT_NE(panel, nullptr);
  QTest::mouseClick(panel->playButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(view).isEmpty(); }, 5000));
  EXPECT_TRUE(snackText(view).startsWith(QStringLiteral("읽어주기를 시작하지 못했습니다: ")))
      << snackText(view).toStdString();
  TtsController &tts = providers->read(ttsControllerProvider);
  EXPECT_TRUE(QTest::qWaitFor([&] { return tts.state().status == TtsStatus::stopped; }, 3000));
  EXPECT_FALSE(tts.state().completed);
  // The first sentence only (said once more, as the first after a start is,
  // before its early end counts as silence).
  EXPECT_EQ(spoken, 2);
  closeSheets();
  waitStill(view);
  test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // past the debounced save
  EXPECT_EQ(view->mode(), ReadingMode::Manual);
  EXPECT_EQ(view->position()->offset(), at);
  ASSERT_TRUE(store.progress(b.hash));
  EXPECT_EQ(store.progress(b.hash)->charOffset, at);

  // A second try stops again and says so again: the reader pressed play.
  SnackBarHost::of(view)->removeAll();
  view->startTts();
  EXPECT_TRUE(QTest::qWaitFor([&] { return spoken == 4 && tts.state().status == TtsStatus::stopped; }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(view).isEmpty(); }, 5000));
  EXPECT_TRUE(snackText(view).startsWith(QStringLiteral("읽어주기를 시작하지 못했습니다: ")))
      << snackText(view).toStdString();
  waitStill(view);
  EXPECT_EQ(view->position()->offset(), at);
}

// A start the engine refuses (no sound server, no voice): the line says why,
// in the UI language, every time, and the reader is its own again, without
// the mini controls of a speech that never began.
TEST_F(WalkthroughTest, ARefusedStartIsToldEachTimeAndTheReaderIsNotLeftFollowing) {
  const QString text = chapteredKoreanText(2, 40);
  const Book b = storeBook(text);
  ReaderView *view = open(b, 0);
  ASSERT_NE(fakeEngine, nullptr);
  fakeEngine->initError = QStringLiteral("음성 엔진에 연결하지 못했습니다");
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    SnackBarHost::of(view)->removeAll();
    view->ttsToggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(view).isEmpty(); }, 5000));
    EXPECT_EQ(snackText(view),
              QStringLiteral("읽어주기를 시작하지 못했습니다: 음성 엔진에 연결하지 못했습니다"));
    EXPECT_EQ(view->mode(), ReadingMode::Manual);
    EXPECT_FALSE(view->bars()->miniControls()->isVisible());
  }
  EXPECT_EQ(fakeEngine->inits.size(), 2);
}

// The sound server goes away while speech reads (the place is the sentence
// under way, below the top of the page), and the engine then refuses every
// start until the program is started again, as flite does. Play pressed again
// only says so: the place, the rows shown and the stored progress stay.
TEST_F(WalkthroughTest, AStartRefusedAfterTheAudioWentLeavesThePlaceWhereSpeechStopped) {
  const QString text = chapteredKoreanText(4, 120);
  const Book b = storeBook(text);
  const qint64 at = text.indexOf(QStringLiteral("\n아침"), text.size() / 2) + 1;
  ReaderView *view = open(b, at);
  waitStill(view);
  TtsController &tts = providers->read(ttsControllerProvider);
  const auto firstRow = [&] { return firstShownRow(view); };

  view->ttsToggle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fakeEngine->speaking(); }, 3000));
  for (int i = 0; i < 3; ++i) {
    fakeEngine->finishCurrent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fakeEngine->speaking(); }, 3000));
  }
  fakeEngine->engineFailure = QStringLiteral("PulseAudio connection lost");
  fakeEngine->outputLost = true;
  fakeEngine->finishCurrent();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts.state().status == TtsStatus::stopped; }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(view).isEmpty(); }, 5000));
  EXPECT_EQ(snackText(view), QStringLiteral("오디오 출력이 끊겨 읽어주기를 멈췄습니다"));
  waitStill(view);
  test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // past the debounced save
  const qint64 place = view->position()->offset();
  EXPECT_EQ(place, tts.state().sentStart);
  ASSERT_GT(place, view->model()->index().lineStarts.value(firstRow().index, 0))
      << "the place is below the top of the page";
  ASSERT_TRUE(store.progress(b.hash));
  ASSERT_EQ(store.progress(b.hash)->charOffset, place);
  const ItemPosition rowBefore = firstRow();
  const QString pageBefore = view->pageLabelText();
  // The reader taps for the bars, as to reach the speech button; a start
  // hides them again.
  view->chrome()->setVisible(true);
  waitStill(view);
  ASSERT_EQ(view->position()->offset(), place);

  fakeEngine->initError = QStringLiteral("오디오 출력이 끊긴 뒤에는 Parvel을 다시 시작해야 합니다");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SnackBarHost::of(view)->removeAll();
    view->ttsToggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(view).isEmpty(); }, 5000));
    EXPECT_EQ(snackText(view), QStringLiteral("읽어주기를 시작하지 못했습니다: 오디오 출력이 끊긴 뒤에는 "
                                              "Parvel을 다시 시작해야 합니다"));
    EXPECT_EQ(view->mode(), ReadingMode::Manual);
    waitStill(view);
    test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // past the debounced save
    EXPECT_EQ(view->position()->offset(), place);
    EXPECT_EQ(store.progress(b.hash)->charOffset, place);
    EXPECT_EQ(view->pageLabelText(), pageBefore);
    EXPECT_EQ(firstRow().index, rowBefore.index);
    EXPECT_NEAR(firstRow().leading, rowBefore.leading, 0.001);
  }
  EXPECT_EQ(tts.state().status, TtsStatus::stopped);

  // Closed, the book keeps that place.
  screen->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 3000));
  EXPECT_EQ(store.progress(b.hash)->charOffset, place);
}

// Six rounds of play and stop, as a reader presses them: speech starts at the
// sentence the reader is at; a round that read nothing leaves the page, the
// place and the stored progress where they were; a round that read a few
// sentences keeps the place of the sentence spoken last, where the next
// round starts. The place never moves back.
TEST_F(WalkthroughTest, PlayAndStopRoundsKeepThePlaceAndStartWhereTheReaderIs) {
  const QString text = chapteredKoreanText(4, 120);
  const Book b = storeBook(text);
  // A paragraph in the middle of the book, at the top of the page.
  const qint64 at = text.indexOf(QStringLiteral("\n아침"), text.size() / 2) + 1;
  ReaderView *view = open(b, at);
  waitStill(view);
  TtsController &tts = providers->read(ttsControllerProvider);
  const auto firstRow = [&] { return firstShownRow(view); };
  const auto stopFromTheMiniControls = [&] {
    QTest::mouseClick(view->bars()->miniControls()->openButton(), Qt::LeftButton);
    ASSERT_TRUE(view->bars()->miniControls()->stopButton()->isVisible());
    QTest::mouseClick(view->bars()->miniControls()->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->mode() == ReadingMode::Manual; }, 3000));
    waitStill(view);
    test::waitPast(std::chrono::milliseconds(ReaderPosition::kSaveDelayMs)); // past the debounced save
  };

  qint64 place = view->position()->offset();
  ASSERT_EQ(place, at);
  QList<qint64> stored;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const QString pageBefore = view->pageLabelText();
    const ItemPosition rowBefore = firstRow();
    // The speech key, as the keyboard and the game pad press it.
    view->ttsToggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fakeEngine->speaking(); }, 3000));
    // The sentence the reader is at: the one holding the place.
    EXPECT_LE(tts.state().sentStart, place);
    EXPECT_GT(tts.state().sentEnd, place);
    EXPECT_EQ(fakeEngine->spokenTexts().last(),
              text.mid(tts.state().sentStart, tts.state().sentEnd - tts.state().sentStart));
    const bool reads = round % 2 == 1;
    if (reads) {
      for (int i = 0; i < 5; ++i) {
        fakeEngine->finishCurrent();
        ASSERT_TRUE(QTest::qWaitFor([&] { return fakeEngine->speaking(); }, 3000));
      }
      waitStill(view);
    }
    const qint64 last = tts.state().sentStart;
    stopFromTheMiniControls();
    EXPECT_EQ(tts.state().status, TtsStatus::stopped);
    if (reads) {
      // The place of the sentence spoken last.
      EXPECT_EQ(view->position()->offset(), last);
      EXPECT_GT(last, place);
    } else {
      // Nothing read: the page, the place and the rows shown are as they were.
      EXPECT_EQ(view->position()->offset(), place);
      EXPECT_EQ(view->pageLabelText(), pageBefore);
      EXPECT_EQ(firstRow().index, rowBefore.index);
      EXPECT_NEAR(firstRow().leading, rowBefore.leading, 0.001);
    }
    // What is stored (nothing before the first sentence read) is that place.
    if (const std::optional<ReadingProgress> p = store.progress(b.hash)) {
      EXPECT_EQ(p->charOffset, view->position()->offset());
      stored << p->charOffset;
    } else {
      EXPECT_FALSE(reads);
    }
    EXPECT_GE(view->position()->offset(), place);
    place = view->position()->offset();
  }
  EXPECT_EQ(stored.size(), 5);
  EXPECT_TRUE(std::is_sorted(stored.cbegin(), stored.cend())) << ::testing::PrintToString(stored);

  // Closed and opened again, the book opens at that place.
  screen->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 3000));
  EXPECT_EQ(store.progress(b.hash)->charOffset, place);
  view = open(b);
  EXPECT_EQ(view->position()->offset(), place);
}

TEST_F(WalkthroughTest, APageJumpLandsOnThePageTypedAndPagesHoldOnceCalibrated) {
  const QString text = chapteredKoreanText(4, 400);
  const Book b = storeBook(text);
  ReaderView *view = open(b, 0);
  // Read on until the estimate is calibrated.
  for (int i = 0; i < 12 && !view->position()->pages().locked(); ++i) {
    view->pageScroll(+1);
    waitStill(view);
  }
  ASSERT_TRUE(view->position()->pages().locked());
  const PageInfo calibrated = *view->position()->pageInfo();
  ASSERT_GE(calibrated.total, 120);

  // A theme change (the reader's theme key) leaves the pages as they are.
  QTest::keyClick(window.windowHandle(), Qt::Key_M);
  ASSERT_EQ(view->settings().theme, ReaderThemeKind::dark);
  view->pageScroll(+1);
  waitStill(view);
  EXPECT_TRUE(view->position()->pages().locked());
  EXPECT_EQ(view->position()->pageInfo()->total, calibrated.total);

  view->chrome()->setVisible(true);
  for (const qint64 page : {qint64(100), qint64(37), qint64(2)}) {
    SCOPED_TRACE(page);
    view->runCommand(ReaderCommand::pageJump);
    auto *panel = shownPanel<PageJumpPanel>();
    ASSERT_NE(panel, nullptr);
    panel->field()->setFocus();
    QTest::keyClicks(panel->field(), QString::number(page));
    QTest::mouseClick(panel->goButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
    waitStill(view);
    ASSERT_TRUE(view->position()->pageInfo());
    EXPECT_EQ(view->position()->pageInfo()->current, page);
    EXPECT_EQ(view->position()->pageInfo()->total, calibrated.total);
  }
}

TEST_F(WalkthroughTest, AContentsJumpPutsTheHeadingBelowTheShownTopBar) {
  const QString text = chapteredKoreanText(6, 60);
  const Book b = storeBook(text);
  ReaderView *view = open(b, 0, true);
  ASSERT_TRUE(view->chrome()->visible());
  for (const int chapter : {3, 0}) {
    SCOPED_TRACE(chapter);
    view->runCommand(ReaderCommand::toc);
    auto *toc = shownPanel<TocPanel>();
    ASSERT_NE(toc, nullptr);
    QListView *list = toc->chapterList();
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->model()->rowCount(), chapter);
    const QModelIndex index = list->model()->index(chapter, 0);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
    waitStill(view);
    ASSERT_TRUE(view->chrome()->visible());
    const qint64 heading = text.indexOf(QStringLiteral("제%1화").arg(chapter + 1));
    const qint64 line = view->model()->index().lineForOffset(heading);
    const double h = view->list()->viewport()->height();
    bool shown = false;
    for (const ItemPosition &p : view->list()->itemPositions())
      if (p.index == line) {
        shown = true;
        const QPoint top = view->list()->viewport()->mapTo(view, QPoint(0, int(std::lround(p.leading * h))));
        EXPECT_GE(top.y(), view->bars()->topBar()->geometry().bottom());
        EXPECT_LT(top.y(), view->bars()->topBar()->geometry().bottom() + 40);
      }
    EXPECT_TRUE(shown);
    saveShot(QStringLiteral("reader_contents_jump_%1").arg(chapter + 1));
  }
}

TEST_F(WalkthroughTest, ASnackLineStaysAboveTheShownBottomBar) {
  const Book b = storeBook(chapteredKoreanText(2, 40));
  ReaderView *view = open(b, 0, true);
  ASSERT_TRUE(view->bars()->bottomBar()->isVisible());
  showSnackBar(view, QStringLiteral("책갈피를 추가했습니다"));
  SnackBarHost *snack = SnackBarHost::of(view);
  ASSERT_TRUE(QTest::qWaitFor([&] { return snack->isVisible(); }, 2000));
  const QRect bar(view->bars()->bottomBar()->mapTo(&window, QPoint(0, 0)), view->bars()->bottomBar()->size());
  const QRect line(snack->mapTo(&window, QPoint(0, 0)), snack->size());
  EXPECT_FALSE(line.intersects(bar)) << line.bottom() << " " << bar.top();
  saveShot(QStringLiteral("reader_snack_over_bars"));
  // With the bars hidden the line goes back down.
  view->chrome()->setVisible(false);
  snack->showMessage(QStringLiteral("둘째 줄"));
  snack->removeAll();
  snack->showMessage(QStringLiteral("셋째 줄"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return snack->isVisible(); }, 2000));
  EXPECT_GT(snack->mapTo(&window, QPoint(0, snack->height())).y(), bar.top());
}

TEST_F(WalkthroughTest, OneClickOnTheOriginalButtonWhileItsHintShows) {
  hooks.timings.hintMs = 600000;
  const QString text = chapteredKoreanText(2, 40);
  Book b = storeBook(text, QStringLiteral("doc.pdf"), BookKind::pdf);
  ReaderView *view = open(b, std::nullopt, false, ReaderText{openTextBytes(text.toUtf8()), {}, {}});
  HintActionButton *hint = view->bars()->bottomBar()->hintButton();
  ASSERT_NE(hint, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint->bubble() && hint->bubble()->isVisible(); }, 2000));
  saveShot(QStringLiteral("reader_original_hint"));
  // A click where the user sees the button, delivered as the window would.
  const QPoint at = hint->mapTo(&window, hint->rect().center());
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText(view).isEmpty(); }, 2000));
  // The click reached the button: the page view was asked for (this "PDF"
  // holds text, so its open reports the failure).
  EXPECT_TRUE(snackText(view).startsWith(QStringLiteral("PDF를 열지 못했습니다: ")))
      << snackText(view).toStdString();
  EXPECT_FALSE(hint->hintRunning());
}

TEST_F(WalkthroughTest, ATapOnTheHintBubbleReachesThePageBelowIt) {
  hooks.timings.hintMs = 600000;
  const QString text = chapteredKoreanText(2, 40);
  Book b = storeBook(text, QStringLiteral("doc.pdf"), BookKind::pdf);
  ReaderView *view = open(b, std::nullopt, false, ReaderText{openTextBytes(text.toUtf8()), {}, {}});
  HintActionButton *hint = view->bars()->bottomBar()->hintButton();
  ASSERT_NE(hint, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint->bubble() && hint->bubble()->isVisible(); }, 2000));
  ASSERT_TRUE(view->chrome()->visible());
  QWidget *bubble = hint->bubble();
  // Over the button the bubble never lies, and a tap on it is the page's.
  const QRect button(hint->mapTo(&window, QPoint(0, 0)), hint->size());
  const QRect shown(bubble->mapTo(&window, QPoint(0, 0)), bubble->size());
  EXPECT_FALSE(shown.intersects(button));
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, shown.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->chrome()->visible(); }, 2000));
  EXPECT_TRUE(snackText(view).isEmpty());
}

TEST_F(WalkthroughTest, EscapeAndAltLeftLeaveTheReaderThroughItsGuard) {
  const QString text = chapteredKoreanText(2, 60);
  const Book b = storeBook(text);
  struct Case {
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  for (const Case &c :
       {Case{"Escape", Qt::Key_Escape, Qt::NoModifier}, Case{"Alt+Left", Qt::Key_Left, Qt::AltModifier}}) {
    SCOPED_TRACE(c.name);
    ReaderView *view = open(b, 0, true);
    view->pageScroll(+1);
    waitStill(view);
    const qint64 offset = view->position()->offset();
    ASSERT_GT(offset, 0);
    // With the bars shown the guard only hides them.
    QTest::keyClick(window.windowHandle(), c.key, c.mods);
    EXPECT_FALSE(view->chrome()->visible());
    EXPECT_EQ(nav->depth(), 2);
    // A sheet over the page takes the key itself.
    view->runCommand(ReaderCommand::behaviorSettings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetOpen(); }, 2000));
    if (c.key == Qt::Key_Escape) {
      for (SheetOverlay *o : window.findChildren<SheetOverlay *>())
        if (o->isVisible())
          QTest::keyClick(o, Qt::Key_Escape);
    } else {
      QTest::keyClick(window.windowHandle(), c.key, c.mods);
      EXPECT_EQ(nav->depth(), 2);
      closeSheets();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 2000));
    EXPECT_EQ(nav->depth(), 2);
    // Then the key leaves the reader through its close path, which saves.
    QTest::keyClick(window.windowHandle(), c.key, c.mods);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
    ASSERT_TRUE(store.progress(b.hash));
    EXPECT_EQ(store.progress(b.hash)->charOffset, offset);
    // On the first page nothing is left to go back to.
    QTest::keyClick(window.windowHandle(), c.key, c.mods);
    EXPECT_EQ(nav->depth(), 1);
  }
}

TEST_F(WalkthroughTest, ABookmarkRightAfterAContentsJumpTakesTheFirstLineInSight) {
  const QString text = chapteredKoreanText(6, 60);
  const Book b = storeBook(text);
  ReaderView *view = open(b, 0, true);
  view->runCommand(ReaderCommand::toc);
  auto *toc = shownPanel<TocPanel>();
  ASSERT_NE(toc, nullptr);
  const QModelIndex index = toc->chapterList()->model()->index(3, 0);
  toc->chapterList()->scrollTo(index);
  QTest::mouseClick(toc->chapterList()->viewport(), Qt::LeftButton, {},
                    toc->chapterList()->visualRect(index).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  waitStill(view);
  ASSERT_TRUE(view->chrome()->visible());
  const qint64 heading = text.indexOf(QStringLiteral("제4화"));
  // The text above the heading lies under the top bar; the bookmark is the heading's.
  QTest::mouseClick(view->bars()->topBar()->bookmarkButton(), Qt::LeftButton);
  QList<Bookmark> marks = store.bookmarks(b.hash);
  ASSERT_EQ(marks.size(), 1);
  EXPECT_EQ(marks[0].charOffset, heading);
  EXPECT_TRUE(marks[0].preview.startsWith(QStringLiteral("제4화"))) << marks[0].preview.toStdString();

  // Read on a little: the first line whose text shows below the bar.
  view->list()->scrollBy(view->bars()->topBar()->height() + 5.0);
  waitStill(view);
  QTest::mouseClick(view->bars()->topBar()->bookmarkButton(), Qt::LeftButton);
  marks = store.bookmarks(b.hash);
  ASSERT_EQ(marks.size(), 2);
  const qint64 second = std::max(marks[0].charOffset, marks[1].charOffset);
  const qint64 row = view->model()->index().lineForOffset(second);
  EXPECT_EQ(second, view->model()->index().lineStarts[row]);
  const double h = view->list()->viewport()->height();
  const double barBottom = view->bars()->topBar()->height();
  for (const ItemPosition &p : view->list()->itemPositions()) {
    if (p.index < row) {
      EXPECT_LE(p.trailing * h, barBottom + 0.5) << p.index;
    } else if (p.index == row) {
      EXPECT_GT(p.trailing * h, barBottom + 0.5);
    }
  }
}

TEST_F(WalkthroughTest, TheFirstHeadingOfABookSitsBelowTheShownTopBar) {
  const QString text = chapteredKoreanText(3, 40);
  struct Case {
    const char *name;
    BookKind kind;
    ReaderThemeKind theme;
  };
  for (const Case c : {Case{"text_light", BookKind::text, ReaderThemeKind::light},
                       Case{"text_dark", BookKind::text, ReaderThemeKind::dark},
                       Case{"epub_light", BookKind::epub, ReaderThemeKind::light},
                       Case{"epub_dark", BookKind::epub, ReaderThemeKind::dark}}) {
    SCOPED_TRACE(c.name);
    setTheme(c.theme);
    const Book b = storeBook(
        text,
        QStringLiteral("%1.%2").arg(QString::fromLatin1(c.name), c.kind == BookKind::epub ? "epub" : "txt"),
        c.kind);
    std::optional<ReaderText> preloaded;
    if (c.kind == BookKind::epub)
      preloaded = ReaderText{openTextBytes(text.toUtf8()), {}, {}};
    ReaderView *view = open(b, std::nullopt, true, preloaded);
    ASSERT_TRUE(view->chrome()->visible());
    waitStill(view);
    const QList<ItemPosition> &shown = view->list()->itemPositions();
    ASSERT_FALSE(shown.isEmpty());
    ASSERT_EQ(shown.first().index, 0);
    const double h = view->list()->viewport()->height();
    const QPoint top =
        view->list()->viewport()->mapTo(view, QPoint(0, int(std::floor(shown.first().leading * h))));
    EXPECT_GE(top.y(), view->bars()->topBar()->geometry().bottom());
    saveShot(QStringLiteral("reader_first_heading_%1").arg(QString::fromLatin1(c.name)));
    // With the bars gone it goes back to the top of the page.
    view->chrome()->setVisible(false);
    waitStill(view);
    EXPECT_LT(view->list()->itemPositions().first().leading * h, view->bars()->topBar()->height() / 2.0);
    for (int i = 0; i < 3 && nav->top() == screen; ++i)
      nav->maybePop(); // the first back with the bars shown only hides them
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() != screen; }, 5000));
  }
}

// A book of one long line: the index cuts it into rows of many text lines
// each, longer than a screen. The place is the text line at the top, and the
// book opens again with that line at the top.
TEST_F(WalkthroughTest, ABookOfOneLongLineOpensAgainAtTheTextLineShownAtTheTop) {
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
  };
  QString text;
  for (int i = 0; text.size() < 20000; ++i)
    text += sentences[i % 3] + u' ';
  const Book b = storeBook(text);
  // The first character of the text line the top edge is on.
  const auto atTop = [](ReaderView *v, double y) {
    return v->list()->offsetNear(QPointF(0, y)).value_or(-1);
  };

  ReaderView *view = open(b);
  view->pageScroll(+1);
  waitStill(view);
  view->pageScroll(+1);
  waitStill(view);
  view->list()->scrollBy(41);
  waitStill(view);
  const qint64 top = view->position()->offset();
  const qint64 row = view->model()->index().lineForOffset(top);
  EXPECT_GT(top, view->model()->index().lineStarts[row] + 200) << "the place is not its row's start";
  // The text line at the edge, or the next one when no more than the space
  // between lines shows of it.
  const double lineBox = view->settings().fontSize * view->settings().lineHeight;
  EXPECT_GE(top, atTop(view, 0.5));
  EXPECT_LE(top, atTop(view, 0.5 + lineBox));
  screen->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 3000));
  ASSERT_TRUE(store.progress(b.hash));
  EXPECT_EQ(store.progress(b.hash)->charOffset, top);

  view = open(b);
  waitStill(view);
  EXPECT_EQ(atTop(view, 0.5), top) << "its line at the top";
  EXPECT_EQ(view->position()->offset(), top);
  screen->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 3000));
  EXPECT_EQ(store.progress(b.hash)->charOffset, top) << "opening and leaving moves nothing";
}
