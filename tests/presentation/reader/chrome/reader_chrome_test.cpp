#include "presentation/reader/reader_screen.h"

#include "application/library/book_opens_as.h"
#include "application/providers/app_providers.h"
#include "application/settings/key_bindings_notifier.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/text/text_open.h"
#include "data/local/formats/format_registry.h"
#include "data/local/formats/text/file_loader.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_input.h"
#include "presentation/reader/edge_scrubber.h"
#include "presentation/reader/hint_action_button.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_chrome.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/ui/elided_label.h"
#include "presentation/ui/snack_bar.h"

#include "support/async_wait.h"
#include "support/focus_look.h"
#include "support/pdf_builder.h"
#include "support/screen_harness.h"
#include "support/screenshot.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTouchEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QString koreanText(int paragraphs) {
  const QString sentences[] = {
      QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다."),
      QStringLiteral("그는 오래된 다리 난간에 기대어 멀리 산등성이를 바라보았다."),
      QStringLiteral("바람이 불 때마다 갈대밭이 은빛으로 출렁였다."),
      QStringLiteral("작은 찻집의 창가에는 어제 내린 빗방울이 아직 남아 있었다."),
  };
  QString t = QStringLiteral("제1화 안개 낀 강\n\n");
  for (int p = 0; p < paragraphs; ++p) {
    for (int s = 0; s < 3; ++s)
      t += sentences[(p + s) % 4] + u' ';
    t += u'\n';
  }
  return t;
}

HardwareKeyEvent key(KeyPhase phase, qint64 id, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  return HardwareKeyEvent{phase, LogicalKey::fromId(id), mods};
}

// What the fake panels were asked.
struct PanelLog {
  QStringList opened;
  std::optional<TocPanelArgs> toc;
  std::optional<BookmarkPanelArgs> bookmarks;
  std::optional<SearchPanelArgs> search;
  std::optional<PageJumpPanelArgs> pageJump;
  std::optional<TtsPanelArgs> tts;
  std::optional<HighlightEditorArgs> editor;
  // What the highlight editor answers next; none cancels.
  std::optional<HighlightEditResult> editorAnswer;
  std::optional<QString> encodingAnswer;
};

QCoro::Task<> done() {
  co_return;
}

ReaderPanels fakePanels(PanelLog &log) {
  ReaderPanels p;
  p.toc = [&log](QWidget *, ProviderContainer &, TocPanelArgs a) {
    log.opened << QStringLiteral("toc");
    log.toc = a;
    return done();
  };
  p.bookmarks = [&log](QWidget *, ProviderContainer &, BookmarkPanelArgs a) {
    log.opened << QStringLiteral("bookmarks");
    log.bookmarks = a;
    return done();
  };
  p.search = [&log](QWidget *, ProviderContainer &, SearchPanelArgs a) {
    log.opened << QStringLiteral("search");
    log.search = a;
    return done();
  };
  p.pageJump = [&log](QWidget *, ProviderContainer &, PageJumpPanelArgs a) {
    log.opened << QStringLiteral("pageJump");
    log.pageJump = a;
    return done();
  };
  p.tts = [&log](QWidget *, ProviderContainer &, TtsPanelArgs a) {
    log.opened << QStringLiteral("tts");
    log.tts = a;
    return done();
  };
  p.textSettings = [&log](QWidget *, ProviderContainer &) {
    log.opened << QStringLiteral("text");
    return done();
  };
  p.behaviorSettings = [&log](QWidget *, ProviderContainer &) {
    log.opened << QStringLiteral("behavior");
    return done();
  };
  p.highlightEditor = [&log](QWidget *, ProviderContainer &,
                             HighlightEditorArgs a) -> QCoro::Task<std::optional<HighlightEditResult>> {
    log.opened << QStringLiteral("editor");
    log.editor = a;
    const std::optional<HighlightEditResult> answer = log.editorAnswer;
    co_return answer;
  };
  p.encoding = [&log](QWidget *, ProviderContainer &, Book,
                      OpenedText) -> QCoro::Task<std::optional<QString>> {
    log.opened << QStringLiteral("encoding");
    const std::optional<QString> answer = log.encodingAnswer;
    co_return answer;
  };
  return p;
}

class ReaderChromeTest : public test::ScreenHarness {
protected:
  void SetUp() override {
    ScreenHarness::SetUp();
    hooks.panels = fakePanels(log);
    hooks.moved = [this](double dy, int ms) { moves.append({dy, ms}); };
  }
  void setSettings(const ReaderSettingsChange &c) { test::changeReaderSettings(*providers, c); }
  Book storeBook(const QString &text, const QString &name = QStringLiteral("book.txt"),
                 BookKind type = BookKind::text) {
    return test::storeTextBook(store, dir.path(), text, name, type);
  }
  ReaderView *open(const Book &b, std::optional<qint64> at = std::nullopt, bool showChrome = false) {
    screen = new ReaderScreen(*providers, b, std::nullopt, at, showChrome, hooks);
    started(nav->push<FolderNeighbor>(screen));
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen->stage() != ReaderScreen::Stage::Loading; }, 5000));
    EXPECT_TRUE(test::drainQueue()); // its layout and first position report have run
    return screen->view();
  }
  QCoro::Task<> started(QCoro::Task<std::optional<FolderNeighbor>> push) {
    result.reset();
    result = co_await push;
  }
  QStringList highlightKeys() {
    QStringList keys;
    for (const DirtyKey &k : store.dirtyKeys())
      if (k.key.startsWith(u"highlight:"))
        keys << k.key;
    return keys;
  }
  QStringList dirtyKeys() {
    QStringList keys;
    for (const DirtyKey &k : store.dirtyKeys())
      keys << k.key;
    return keys;
  }
  // What the last step queued, and what that queued in turn (layout,
  // position reports, answers), has run.
  static void settle() { test::drainQueue(2); }
  static void waitStill(ReaderView *v) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !v->list()->isAnimating(); }, 2000));
    settle();
  }
  // A point over the middle of the given line's text.
  static QPoint pointOnLine(ReaderView *v, qint64 line, double xFraction = 0.3) {
    for (const ItemPosition &p : v->list()->itemPositions())
      if (p.index == line) {
        const double h = v->list()->viewport()->height();
        return QPoint(int(v->list()->viewport()->width() * xFraction), int((p.leading + 0.02) * h) + 8);
      }
    ADD_FAILURE() << "line not shown";
    return {};
  }

  PanelLog log;
  ReaderHooks hooks;
  QList<std::pair<double, int>> moves;
  ReaderScreen *screen = nullptr;
  std::optional<std::optional<FolderNeighbor>> result;
};

} // namespace

TEST_F(ReaderChromeTest, BarsShowForTheirTimeTapsToggleThemAndBackHidesThemFirst) {
  hooks.timings.chromeMs = 60000;
  const Book b = storeBook(koreanText(200));
  ReaderView *view = open(b, std::nullopt, true);
  EXPECT_TRUE(view->chrome()->visible());
  EXPECT_TRUE(view->bars()->topBar()->isVisible());
  EXPECT_TRUE(view->bars()->bottomBar()->isVisible());
  EXPECT_EQ(view->bars()->topBar()->titleLabel()->text(), QStringLiteral("강"));
  EXPECT_TRUE(view->bars()->topBar()->menuButton()->isVisible()); // plain text: the encoding menu
  EXPECT_EQ(view->bars()->topBar()->encodingAction()->text(), QStringLiteral("인코딩 변경 (utf-8)"));
  EXPECT_EQ(view->bars()->bottomBar()->commandButton(ReaderCommand::pdfPages), nullptr);
  EXPECT_FALSE(view->bars()->bottomBar()->prevButton()->isVisible()); // alone in its folder
  // The bars' time is the configured one; its end is brought forward, not raced.
  EXPECT_TRUE(view->chrome()->timerActive());
  EXPECT_EQ(view->chromeTimer().interval(), 60000);
  view->chromeTimer().start(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->chrome()->visible(); }, 5000));
  EXPECT_FALSE(view->bars()->topBar()->isVisible());

  // A tap in the middle toggles the bars and stops their timer.
  const QPoint middle(view->list()->viewport()->width() / 2, view->list()->viewport()->height() / 2);
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, middle);
  EXPECT_TRUE(view->chrome()->visible());
  EXPECT_FALSE(view->chrome()->timerActive());
  // Back with the bars shown only hides them.
  EXPECT_FALSE(nav->maybePop());
  EXPECT_FALSE(view->chrome()->visible());

  // Tap zones: the upper and lower zones page, the middle band toggles.
  ReaderSettingsChange zones;
  zones.tapZoneTurn = true;
  setSettings(zones);
  const int h = window.height();
  struct Case {
    double y;
    double expectedMove; // 0: the bars toggle
  };
  for (const Case c : {Case{0.34, -0.9}, Case{0.66, 0.9}, Case{0.5, 0.0}}) {
    SCOPED_TRACE(c.y);
    moves.clear();
    const bool before = view->chrome()->visible();
    const QPoint inWindow(window.width() / 2, int(c.y * h));
    const QPointF local = view->list()->viewport()->mapFrom(&window, inWindow);
    view->tapAt(local);
    if (c.expectedMove == 0.0) {
      EXPECT_TRUE(moves.isEmpty());
      EXPECT_NE(view->chrome()->visible(), before);
    } else {
      ASSERT_EQ(moves.size(), 1);
      EXPECT_NEAR(moves[0].first, c.expectedMove * h, 1.0);
      EXPECT_EQ(moves[0].second, 160);
    }
    waitStill(view);
  }
}

// The first page is painted without the bars, chips and mini controls; the
// first tap makes them, wired and showing where the reading stands.
TEST_F(ReaderChromeTest, TheFirstPageMakesNoBarsAndTheFirstTapMakesThemWiredAndCurrent) {
  const Book b = storeBook(koreanText(400));
  ReaderView *view = open(b);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->bars()->scrubber()->isVisible());
  EXPECT_FALSE(view->bars()->hasBars());
  EXPECT_EQ(view->findChild<ReaderTopBar *>(), nullptr);
  EXPECT_EQ(view->findChild<ReaderMiniControls *>(), nullptr);
  // Moved while they are not made: they show the new place when they are.
  emit view->bars()->scrubber()->seek(0.5);
  settle();
  EXPECT_FALSE(view->bars()->hasBars());

  const QPoint middle(view->list()->viewport()->width() / 2, view->list()->viewport()->height() / 2);
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, middle);
  ASSERT_TRUE(view->bars()->hasBars());
  ReaderTopBar *top = view->bars()->topBar();
  ReaderBottomBar *bottom = view->bars()->bottomBar();
  EXPECT_TRUE(top->isVisible());
  EXPECT_TRUE(bottom->isVisible());
  EXPECT_EQ(top->titleLabel()->text(), QStringLiteral("강"));
  EXPECT_NEAR(double(bottom->slider()->value()) / bottom->slider()->maximum(), 0.5, 0.05);
  EXPECT_FALSE(bottom->percentLabel()->text().isEmpty());
  // Their buttons work: back closes the reader.
  QTest::mouseClick(top->backButton(), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
}

TEST_F(ReaderChromeTest, SliderAndScrubberMoveThePositionAndSearchHitsTickTheScrubber) {
  const QString text = koreanText(400);
  const Book b = storeBook(text);
  ReaderView *view = open(b, std::nullopt, true);
  const qint64 length = text.size();
  QSlider *slider = view->bars()->bottomBar()->slider();

  // Dragging shows the position without moving the text; letting go jumps.
  const qint64 topBefore = view->list()->itemPositions().first().index;
  slider->setSliderDown(true);
  slider->setValue(ReaderBottomBar::kSliderSteps / 2);
  EXPECT_EQ(view->position()->offset(), std::llround(length * 0.5));
  EXPECT_EQ(view->bars()->bottomBar()->percentLabel()->text(), QStringLiteral("50.0%"));
  EXPECT_EQ(view->list()->itemPositions().first().index, topBefore);
  slider->setSliderDown(false);
  settle();
  const qint64 half = std::llround(0.5 * length);
  // The line lands right below the shown top bar.
  const qint64 halfLine = view->model()->index().lineForOffset(half);
  ASSERT_GT(view->list()->topInset(), 0.0);
  bool landed = false;
  for (const ItemPosition &p : view->list()->itemPositions())
    if (p.index == halfLine) {
      landed = true;
      EXPECT_NEAR(p.leading * view->list()->viewport()->height(), view->list()->topInset(), 1.0);
    }
  EXPECT_TRUE(landed);
  EXPECT_EQ(store.progress(b.hash)->charOffset, half);

  // The scrubber: every tap and drag step is a jump.
  EdgeScrubber *scrubber = view->bars()->scrubber();
  ASSERT_TRUE(scrubber->isVisible());
  EXPECT_EQ(scrubber->geometry().top(), 48);
  EXPECT_EQ(scrubber->geometry().bottom() + 1, view->height() - 48);
  QTest::mousePress(scrubber, Qt::LeftButton, {}, QPoint(7, scrubber->height() / 4));
  EXPECT_EQ(view->position()->offset(),
            std::llround(double(scrubber->height() / 4) / scrubber->height() * length));
  QTest::mouseMove(scrubber, QPoint(7, 0));
  EXPECT_TRUE(scrubber->dragging());
  EXPECT_EQ(view->position()->offset(), 0);
  QTest::mouseRelease(scrubber, Qt::LeftButton, {}, QPoint(7, 0));
  EXPECT_FALSE(scrubber->dragging());
  settle();

  // A kept search result: ticks on the scrubber and a chip whose delete clears both.
  const SearchResult hits = searchText(text, QStringLiteral("바람"), false);
  ASSERT_FALSE(hits.matches.isEmpty());
  view->setSearch(hits);
  EXPECT_EQ(scrubber->ticks().size(), hits.matches.size());
  EXPECT_DOUBLE_EQ(scrubber->ticks().first(), double(hits.matches.first().start) / length);
  view->chrome()->setVisible(true);
  EXPECT_TRUE(view->bars()->topBar()->searchChip()->isVisible());
  EXPECT_EQ(view->bars()->topBar()->searchChip()->text(),
            QStringLiteral("검색 %1건").arg(hits.matches.size()));
  QTest::mouseClick(view->bars()->topBar()->searchChip(), Qt::LeftButton);
  EXPECT_TRUE(scrubber->ticks().isEmpty());
  EXPECT_FALSE(view->search());
  EXPECT_FALSE(view->bars()->topBar()->searchChip()->isVisible());

  // With the scrubber switched off it is not shown.
  providers->read(readerSettingsProvider).update([](const ReaderSettings &s) {
    ReaderSettings copy = s;
    copy.showScrubber = false;
    return copy;
  });
  EXPECT_FALSE(scrubber->isVisible());
}

TEST_F(ReaderChromeTest, TheCommandRowOpensEachPanelWithWhatItNeeds) {
  hooks.timings.chromeMs = 60000;
  const QString text = koreanText(300);
  const Book b = storeBook(text);
  ReaderView *view = open(b, std::nullopt, true);
  EXPECT_FALSE(view->bars()->bottomBar()->wideCommands()); // 480 wide: icons with tooltips
  QToolButton *toc = view->bars()->bottomBar()->commandButton(ReaderCommand::toc);
  EXPECT_EQ(toc->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(toc->toolTip(), QStringLiteral("목차"));

  // Page jump before the page size is known says so.
  view->position()->resetPageCalibration();
  view->runCommand(ReaderCommand::pageJump);
  EXPECT_EQ(SnackBarHost::of(&window)->currentText(),
            QStringLiteral("쪽 정보를 아직 계산 중입니다 — 잠시 후 다시 시도해 주세요"));
  EXPECT_FALSE(log.pageJump);
  view->list()->scrollBy(1.0);
  view->list()->scrollBy(-1.0);
  settle();
  ASSERT_TRUE(view->position()->pageInfo());

  struct Case {
    ReaderCommand command;
    const char *panel;
  };
  for (const Case c : {Case{ReaderCommand::toc, "toc"}, Case{ReaderCommand::bookmarks, "bookmarks"},
                       Case{ReaderCommand::search, "search"}, Case{ReaderCommand::pageJump, "pageJump"},
                       Case{ReaderCommand::tts, "tts"}, Case{ReaderCommand::textSettings, "text"},
                       Case{ReaderCommand::behaviorSettings, "behavior"}}) {
    SCOPED_TRACE(c.panel);
    log.opened.clear();
    QTest::mouseClick(view->bars()->bottomBar()->commandButton(c.command), Qt::LeftButton);
    settle();
    EXPECT_EQ(log.opened, QStringList{QString::fromLatin1(c.panel)});
  }
  // What the panels were given works against this reader.
  EXPECT_EQ(log.toc->currentOffset, view->position()->offset());
  EXPECT_EQ(log.bookmarks->bookHash, b.hash);
  EXPECT_EQ(log.bookmarks->textOf(-5, 3), text.left(3));
  EXPECT_EQ(log.bookmarks->locationLabel(0), QStringLiteral("0.0% · 제1화 안개 낀 강"));
  EXPECT_EQ(log.search->text, text);
  EXPECT_FALSE(log.tts->autoScroll);
  EXPECT_EQ(log.tts->chapterEndOffset(), qint64(text.size()));
  log.pageJump->onGo(1);
  EXPECT_EQ(view->position()->offset(), 0);
  log.pageJump->onGo(log.pageJump->total + 5);
  EXPECT_EQ(view->position()->offset(),
            std::min<qint64>(text.size(),
                             std::llround((log.pageJump->total + 4) * view->position()->charsPerPage())));
  log.search->onResult(searchText(text, QStringLiteral("안개"), false));
  EXPECT_TRUE(view->search());
  log.tts->onAutoScrollChanged(true);
  EXPECT_EQ(view->mode(), ReadingMode::AutoScroll);
  log.tts->onAutoScrollChanged(false);
  EXPECT_EQ(view->mode(), ReadingMode::Manual);

  // Control+F opens search; wider windows label the buttons.
  log.opened.clear();
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::down, 0x66, Qt::ControlModifier)));
  EXPECT_EQ(log.opened, QStringList{QStringLiteral("search")});
  window.resize(800, 720);
  settle();
  view->chrome()->setVisible(true);
  EXPECT_TRUE(view->bars()->bottomBar()->wideCommands());
  EXPECT_EQ(toc->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

  // The bookmark button stores a bookmark with its change key.
  store.clearDirty(store.dirtyKeys());
  QTest::mouseClick(view->bars()->topBar()->bookmarkButton(), Qt::LeftButton);
  const QList<Bookmark> marks = store.bookmarks(b.hash);
  ASSERT_EQ(marks.size(), 1);
  // The first line in sight: below the shown top bar, never above the position.
  EXPECT_EQ(marks[0].charOffset, view->firstSeenOffset());
  EXPECT_GE(marks[0].charOffset, view->position()->offset());
  EXPECT_TRUE(dirtyKeys().contains(QStringLiteral("bookmark:") + marks[0].id));
  SnackBarHost *snacks = SnackBarHost::of(&window);
  EXPECT_TRUE(snacks->currentText() == QStringLiteral("책갈피를 추가했습니다") || snacks->waiting() > 0);
}

TEST_F(ReaderChromeTest, APdfBookHasThePageLayoutButtonWithItsHintAndNoEncodingMenu) {
  hooks.timings.hintMs = 60000;
  hooks.timings.documentChromeMs = 60000;
  Book b = storeBook(koreanText(50), QStringLiteral("doc.pdf"), BookKind::pdf);
  ReaderScreen *s = new ReaderScreen(
      *providers, b, ReaderText{openTextBytes(koreanText(50).toUtf8()), {}, {}}, std::nullopt, false, hooks);
  screen = s;
  started(nav->push<FolderNeighbor>(s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return s->stage() == ReaderScreen::Stage::Reading; }, 5000));
  ReaderView *view = s->view();
  EXPECT_TRUE(view->chrome()->visible());
  EXPECT_FALSE(view->bars()->topBar()->menuButton()->isVisible());
  HintActionButton *hint = view->bars()->bottomBar()->hintButton();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint, view->bars()->bottomBar()->commandButton(ReaderCommand::pdfPages));
  EXPECT_EQ(hint->text(), QStringLiteral("원본"));
  EXPECT_TRUE(hint->hintRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return hint->bubble() != nullptr; }, 1000));
  EXPECT_TRUE(hint->bubble()->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The hint ends with its timer, brought forward here rather than raced.
  EXPECT_EQ(view->hintTimer().interval(), 60000);
  view->hintTimer().start(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->chrome()->hintVisible(); }, 5000));
  EXPECT_FALSE(hint->hintRunning());
  EXPECT_EQ(hint->bubble(), nullptr);
  // The page layout: the bars hide and the PDF's pages open above the reader.
  ASSERT_TRUE(
      fixture::writeQtTextPdf(b.localPath, {{QStringLiteral("A page of plain words to read here.")}}));
  QTest::mouseClick(hint, Qt::LeftButton);
  EXPECT_FALSE(view->chrome()->visible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() != s; }, 10000));
  EXPECT_EQ(pdfModeOf(store, b.hash), kPdfModePage);
  EXPECT_TRUE(SnackBarHost::of(&window)->currentText().isEmpty());
  nav->maybePop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() == s; }, 5000));
}

TEST_F(ReaderChromeTest, ChoosingAnotherEncodingReopensTheReaderUnderTheNewIdentity) {
  const QString text = koreanText(40);
  const Book b = storeBook(text);
  ReaderView *view = open(b);
  view->position()->jumpToOffset(text.size() / 2);
  // The same encoding changes nothing.
  log.encodingAnswer = QStringLiteral("utf-8");
  view->bars()->topBar()->encodingAction()->trigger();
  settle();
  EXPECT_EQ(nav->top(), screen);
  // Another one re-decodes the file and replaces the reader.
  settle();
  const double ratio = double(view->position()->offset()) / text.size();
  log.encodingAnswer = QStringLiteral("latin1");
  view->bars()->topBar()->encodingAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() != screen && nav->depth() == 2; }, 5000));
  auto *fresh = qobject_cast<ReaderScreen *>(nav->top());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fresh->stage() == ReaderScreen::Stage::Reading; }, 5000));
  const Book nb = fresh->view()->book();
  EXPECT_NE(nb.hash, b.hash);
  EXPECT_EQ(nb.encoding, QStringLiteral("latin1"));
  EXPECT_FALSE(store.book(b.hash));
  ASSERT_TRUE(store.book(nb.hash));
  const qint64 expected = std::llround(double(nb.charCount) * ratio);
  EXPECT_NEAR(double(store.progress(nb.hash)->charOffset), double(expected), 1.0);
  EXPECT_FALSE(result.has_value());
}

TEST_F(ReaderChromeTest, AutomaticScrollingRunsAtItsSpeedUntilTheUserMoves) {
  hooks.timings.autoScrollTickMs = 10;
  const Book b = storeBook(koreanText(400));
  ReaderView *view = open(b);
  view->startAutoScroll();
  EXPECT_EQ(view->mode(), ReadingMode::AutoScroll);
  EXPECT_FALSE(view->chrome()->visible());
  EXPECT_TRUE(view->bars()->miniControls()->isVisible());
  EXPECT_FALSE(view->bars()->miniControls()->expanded());
  moves.clear();
  view->autoScrollTick();
  ASSERT_EQ(moves.size(), 1);
  const double perPage = view->position()->charsPerPage();
  ASSERT_GT(perPage, 0.0);
  EXPECT_NEAR(moves[0].first, window.height() / perPage * (600 / 60.0) * 0.032, 1e-6);
  ASSERT_TRUE(QTest::qWaitFor([&] { return moves.size() > 3; }, 2000));
  // A change of speed applies at the next tick.
  ReaderSettingsChange faster;
  faster.autoScrollCpm = 1200;
  setSettings(faster);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->position()->charsPerPage() > 0.0; }, 2000));
  moves.clear();
  const double recalibrated = view->position()->charsPerPage();
  view->autoScrollTick();
  EXPECT_NEAR(moves[0].first, window.height() / recalibrated * 20.0 * 0.032, 1e-6);

  // The mini controls: expand, then "full menu" shows the bars; the pop guard holds meanwhile.
  QTest::mouseClick(view->bars()->miniControls()->openButton(), Qt::LeftButton);
  EXPECT_TRUE(view->chrome()->miniExpanded());
  EXPECT_FALSE(view->bars()->miniControls()->playPauseButton()->isVisible()); // speech only
  EXPECT_FALSE(nav->maybePop());
  EXPECT_FALSE(view->chrome()->miniExpanded());

  // A wheel turn is the user's: automatic scrolling stops.
  view->input()->handleWheel(60);
  EXPECT_EQ(view->mode(), ReadingMode::Manual);
  EXPECT_FALSE(view->autoScrolling());
  EXPECT_FALSE(view->bars()->miniControls()->isVisible());

  // Before any calibration it scrolls at 60 pixels a second.
  view->position()->resetPageCalibration();
  moves.clear();
  view->autoScrollTick();
  EXPECT_NEAR(moves[0].first, 60 * 0.032, 1e-9);
}

TEST_F(ReaderChromeTest, AutoNextCountsDownAtTheEndAndOpensTheNextUnit) {
  hooks.timings.autoNextTickMs = 40;
  for (const char *name : {"series/1화.txt", "series/3화.txt"}) {
    QDir().mkpath(dir.path() + QStringLiteral("/series"));
    QFile f(dir.path() + u'/' + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  const QString text = koreanText(200);
  const Book b = storeBook(text, QStringLiteral("series/2화.txt"));
  store.addSeries(QStringLiteral("연재"), dir.path() + QStringLiteral("/series"));

  // Off by default: the chip offers the next unit but nothing counts down.
  ReaderView *view = open(b);
  ASSERT_TRUE(view->neighbors().next);
  // The progress row offers both neighbours by name.
  view->chrome()->setVisible(true);
  EXPECT_TRUE(view->bars()->bottomBar()->prevButton()->isEnabled());
  EXPECT_EQ(view->bars()->bottomBar()->prevButton()->toolTip(), QStringLiteral("이전 화: 1화.txt"));
  EXPECT_EQ(view->bars()->bottomBar()->nextButton()->toolTip(), QStringLiteral("다음 화: 3화.txt"));
  view->chrome()->setVisible(false);
  view->position()->jumpToOffset(text.size());
  settle();
  EXPECT_TRUE(view->bars()->atEndChip()->isVisible());
  EXPECT_EQ(view->bars()->atEndChip()->text(), QStringLiteral("다음 화: 3화.txt"));
  EXPECT_FALSE(view->autoNextRunning());

  ReaderSettingsChange on;
  on.autoNextEpisode = true;
  setSettings(on);
  view->position()->jumpToOffset(0);
  settle();
  EXPECT_FALSE(view->bars()->atEndChip()->isVisible());
  view->position()->jumpToOffset(text.size());
  EXPECT_TRUE(view->autoNextRunning());
  EXPECT_EQ(view->bars()->atEndChip()->text(), QStringLiteral("3초 후 — 3화.txt"));
  EXPECT_TRUE(view->bars()->atEndCancel()->isVisible());
  // Leaving the end re-arms; coming back starts afresh from 3.
  view->position()->jumpToOffset(0);
  EXPECT_FALSE(view->autoNextRunning());
  view->position()->jumpToOffset(text.size());
  EXPECT_EQ(view->autoNextSeconds(), 3);
  // The cancel button keeps it off for this screen.
  QTest::mouseClick(view->bars()->atEndCancel(), Qt::LeftButton);
  EXPECT_FALSE(view->autoNextRunning());
  view->position()->jumpToOffset(0);
  view->position()->jumpToOffset(text.size());
  EXPECT_FALSE(view->autoNextRunning());
  screen->pop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 2000));

  // A fresh screen counts 3, 2, 1 and opens the next unit. It opens at the
  // stored end, so only a return to the end starts the count.
  view = open(b);
  EXPECT_TRUE(view->position()->atBottom());
  EXPECT_FALSE(view->autoNextRunning());
  view->position()->jumpToOffset(0);
  view->position()->jumpToOffset(text.size());
  ASSERT_TRUE(view->autoNextRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 3000));
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(QFileInfo((*result)->path).fileName(), QStringLiteral("3화.txt"));
}

TEST_F(ReaderChromeTest, SpeechStartsAtThePositionTheListFollowsAndAUserMoveShowsTheFollowChip) {
  const QString text = koreanText(300);
  const Book b = storeBook(text);
  ReaderView *view = open(b, text.indexOf(u'\n', 2000) + 1);
  // The gamepad's Y starts speech, as the T key does.
  view->input()->onGamepadButton(GamepadButton::y, true);
  TtsController &tts = providers->read(ttsControllerProvider);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts.state().status == TtsStatus::playing; }, 3000));
  EXPECT_EQ(view->mode(), ReadingMode::TtsFollow);
  EXPECT_TRUE(view->ttsFollowing());
  EXPECT_FALSE(view->chrome()->visible());
  EXPECT_EQ(tts.title(), QStringLiteral("강"));
  EXPECT_LE(tts.state().sentStart, view->position()->offset());
  // Sentence after sentence, the spoken line is brought to a quarter of the page.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine_->speaking(); }, 2000));
    engine_->finishCurrent();
    settle();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine_->speaking(); }, 2000));
  waitStill(view);
  const qint64 line = view->model()->index().lineForOffset(tts.state().sentStart);
  bool found = false;
  for (const ItemPosition &p : view->list()->itemPositions())
    if (p.index == line) {
      found = true;
      EXPECT_NEAR(p.leading, 0.25, 0.01);
    }
  EXPECT_TRUE(found);

  // The user scrolls: speech goes on, the list stops following, the chip offers the way back.
  view->input()->handleWheel(120);
  EXPECT_FALSE(view->ttsFollowing());
  EXPECT_TRUE(view->bars()->followChip()->isVisible());
  EXPECT_EQ(tts.state().status, TtsStatus::playing);
  QTest::mouseClick(view->bars()->followChip(), Qt::LeftButton);
  EXPECT_TRUE(view->ttsFollowing());
  EXPECT_FALSE(view->bars()->followChip()->isVisible());

  // A tap on a line moves speech there.
  waitStill(view);
  const qint64 target = view->list()->itemPositions().last().index - 1;
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, pointOnLine(view, target));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view->model()->index().lineForOffset(tts.state().sentStart) == target; }, 2000));

  // The mini controls pause and stop; stopped speech returns the reader to manual.
  QTest::mouseClick(view->bars()->miniControls()->openButton(), Qt::LeftButton);
  ASSERT_TRUE(view->bars()->miniControls()->playPauseButton()->isVisible());
  EXPECT_EQ(view->bars()->miniControls()->playPauseButton()->toolTip(), QStringLiteral("일시정지"));
  QTest::mouseClick(view->bars()->miniControls()->playPauseButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts.state().status == TtsStatus::paused; }, 2000));
  QTest::mouseClick(view->bars()->miniControls()->stopButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->mode() == ReadingMode::Manual; }, 2000));
  EXPECT_FALSE(view->bars()->miniControls()->isVisible());
}

TEST_F(ReaderChromeTest, SpeechThatCompletesWithANextUnitOpensItAndSpeaksOn) {
  QDir().mkpath(dir.path() + QStringLiteral("/series"));
  QFile f(dir.path() + QStringLiteral("/series/2화.txt"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  const QString text = QStringLiteral("짧은 글이다. 끝이다.");
  const Book b = storeBook(text, QStringLiteral("series/1화.txt"));
  store.addSeries(QStringLiteral("연재"), dir.path() + QStringLiteral("/series"));
  ReaderView *view = open(b);
  view->startTts();
  TtsController &tts = providers->read(ttsControllerProvider);
  for (int i = 0; i < 4 && !result; ++i) {
    if (QTest::qWaitFor([&] { return engine_->speaking() || result.has_value(); }, 2000) &&
        engine_->speaking())
      engine_->finishCurrent();
    settle();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 3000));
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(QFileInfo((*result)->path).fileName(), QStringLiteral("2화.txt"));
  // The next unit's reader speaks on from its opening position.
  const Book next = storeBook(QStringLiteral("다음 글이다. 계속된다."), QStringLiteral("series/2화.txt"));
  ReaderView *following = open(next);
  ASSERT_TRUE(QTest::qWaitFor([&] { return tts.state().status == TtsStatus::playing; }, 3000));
  EXPECT_EQ(following->mode(), ReadingMode::TtsFollow);
  EXPECT_EQ(tts.bookKey(), next.hash);
  EXPECT_FALSE(tts.consumeContinueOnNextOpen());
}

TEST_F(ReaderChromeTest, ALongPressSelectsAcrossLinesAndTheEditorsAnswerIsStoredWithItsChangeKey) {
  hooks.timings.longPressMs = 20;
  const QString text = koreanText(60);
  const Book b = storeBook(text);
  ReaderView *view = open(b, text.indexOf(u'\n', 300) + 1);
  store.clearDirty(store.dirtyKeys());
  QWidget *vp = view->list()->viewport();
  const qint64 first = view->list()->itemPositions().at(1).index;
  const QPoint from = pointOnLine(view, first, 0.2);
  const QPoint to = pointOnLine(view, first + 2, 0.6);

  // Press and hold, drag two lines down, let go: the editor gets the range.
  log.editorAnswer = HighlightEditResult{2, QStringLiteral("메모"), false};
  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->selectionAnchor().has_value(); }, 5000));
  QTest::mouseMove(vp, to);
  ASSERT_TRUE(view->selectionExtent().has_value());
  EXPECT_GT(*view->selectionExtent(), *view->selectionAnchor());
  const qint64 anchor = *view->selectionAnchor();
  const qint64 extent = *view->selectionExtent();
  QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
  EXPECT_FALSE(view->selectionAnchor());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store.highlights(b.hash).isEmpty(); }, 2000));
  ASSERT_TRUE(log.editor);
  EXPECT_TRUE(log.editor->isNew);
  EXPECT_LE(log.editor->preview.size(), 120);
  const Highlight h = store.highlights(b.hash).first();
  EXPECT_EQ((std::pair{h.startOff, h.endOff}), (std::pair{anchor, extent}));
  EXPECT_EQ(h.color, 2);
  EXPECT_EQ(h.memo, QStringLiteral("메모"));
  EXPECT_EQ(highlightKeys(), QStringList{QStringLiteral("highlight:") + h.id});
  EXPECT_EQ(view->model()->highlights().size(), 1);

  // A right click inside it edits that highlight; deleting stores a soft deletion.
  store.clearDirty(store.dirtyKeys());
  log.editorAnswer = HighlightEditResult{0, std::nullopt, true};
  const QPoint inside = pointOnLine(view, first + 1, 0.5);
  QTest::mousePress(vp, Qt::RightButton, {}, inside);
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.highlights(b.hash).isEmpty(); }, 2000));
  EXPECT_FALSE(log.editor->isNew);
  EXPECT_EQ(log.editor->color, 2);
  EXPECT_EQ(log.editor->memo, QStringLiteral("메모"));
  ASSERT_TRUE(store.highlight(h.id));
  EXPECT_TRUE(store.highlight(h.id)->deleted);
  EXPECT_GT(store.highlight(h.id)->updatedAt, h.updatedAt);
  EXPECT_EQ(highlightKeys(), QStringList{QStringLiteral("highlight:") + h.id});
  EXPECT_TRUE(view->model()->highlights().isEmpty());

  // A press without movement annotates the sentence under it; cancelling stores nothing.
  log.editorAnswer.reset();
  log.editor.reset();
  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->selectionAnchor().has_value(); }, 5000));
  QTest::mouseRelease(vp, Qt::LeftButton, {}, from);
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.editor.has_value(); }, 2000));
  EXPECT_TRUE(log.editor->isNew);
  EXPECT_TRUE(text.contains(log.editor->preview));
  EXPECT_FALSE(log.editor->preview.contains(u'\n'));
  settle();
  EXPECT_TRUE(store.highlights(b.hash).isEmpty());

  // With both long-press settings off a long press is only a tap; a right click still annotates.
  ReaderSettingsChange off;
  off.longPressHighlight = false;
  off.longPressDictionary = false;
  setSettings(off);
  log.editor.reset();
  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  // Only the long-press timer begins a selection: past its time, none began.
  test::waitPast(std::chrono::milliseconds(hooks.timings.longPressMs));
  EXPECT_FALSE(view->selectionAnchor());
  QTest::mouseRelease(vp, Qt::LeftButton, {}, from);
  settle();
  EXPECT_FALSE(log.editor);
  EXPECT_TRUE(view->chrome()->visible()); // it was a tap
  view->chrome()->setVisible(false);
  QTest::mousePress(vp, Qt::RightButton, {}, from);
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.editor.has_value(); }, 2000));
  EXPECT_FALSE(log.editor->highlightEnabled);
  EXPECT_FALSE(log.editor->dictionaryEnabled);
}

// The reader's first frame styles each bar once, in the reader's colours (a
// bar styled in default colours first is polished twice); a new theme styles
// the top bar again.
TEST(ReaderChromeColors, EachBarIsStyledOnceInTheColoursItIsMadeIn) {
  struct StyleChanges : QObject {
    QHash<QString, int> count;
    bool eventFilter(QObject *o, QEvent *e) override {
      if (e->type() == QEvent::StyleChange)
        ++count[o->objectName()];
      return false;
    }
  } changes;
  QWidget page;
  Book book;
  book.title = QStringLiteral("책");
  const ReaderThemeColors dark = readerThemeColors(ReaderThemeKind::dark);
  qApp->installEventFilter(&changes);
  ReaderChrome chrome(&page, book, false, dark);
  chrome.setColors(dark); // as the reader applies its settings
  (void)chrome.topBar();  // made on their first need
  const QHash<QString, int> made = changes.count;
  chrome.setColors(readerThemeColors(ReaderThemeKind::sepia));
  qApp->removeEventFilter(&changes);
  for (const char *bar : {"readerTopBar", "readerBottomBar", "readerMini"})
    EXPECT_EQ(made.value(QLatin1String(bar)), 1) << bar;
  EXPECT_EQ(changes.count.value(QStringLiteral("readerTopBar")), 2);
}

TEST(EdgeScrubber, SeeksByTapAndDragAndPaintsThumbAndTicksWhereTheyBelong) {
  EdgeScrubber s;
  s.resize(EdgeScrubber::kWidth, 400);
  s.show();
  QList<double> seeks;
  QObject::connect(&s, &EdgeScrubber::seek, [&](double r) { seeks.append(r); });
  // Nothing to seek in an empty text; the thumb stands at the top.
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(7, 200));
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(7, 200));
  EXPECT_TRUE(seeks.isEmpty());
  EXPECT_EQ(s.thumbRect().top(), 0.0);

  s.setTotal(1000);
  struct Case {
    int y;
    double ratio;
  };
  for (const Case c : {Case{0, 0.0}, Case{200, 0.5}, Case{399, 399.0 / 400}}) {
    seeks.clear();
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(7, c.y));
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(7, c.y));
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_DOUBLE_EQ(seeks[0], c.ratio);
  }
  // A drag that leaves the bar seeks to its ends, and the bar is wide meanwhile.
  seeks.clear();
  QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(7, 100));
  QTest::mouseMove(&s, QPoint(7, 600));
  EXPECT_TRUE(s.dragging());
  EXPECT_EQ(s.trackRect(), QRectF(EdgeScrubber::kWidth - 8, 0, 6, 400));
  QTest::mouseMove(&s, QPoint(7, -50));
  QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(7, -50));
  EXPECT_FALSE(s.dragging());
  EXPECT_EQ(s.trackRect(), QRectF(EdgeScrubber::kWidth - 5, 0, 3, 400));
  ASSERT_GE(seeks.size(), 3);
  EXPECT_EQ(seeks[seeks.size() - 2], 1.0);
  EXPECT_EQ(seeks.last(), 0.0);

  // At the end the thumb's bottom touches the bar's bottom; in the middle a
  // tick at 0.5 lies on the thumb's middle.
  s.setPosition(1000);
  EXPECT_DOUBLE_EQ(s.thumbRect().bottom(), 400.0);
  s.setPosition(500);
  EXPECT_DOUBLE_EQ(s.thumbRect().center().y(), 200.0);
}

TEST(HintActionButton, PulsesWithItsBubbleUntilPressedAndOnlyWhenSwitchedOn) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  int pressed = 0;
  bool bubbleGoneBeforeAction = false;
  auto *off = new HintActionButton(QIcon(), QStringLiteral("원본"), Qt::black, QStringLiteral("힌트"), false,
                                   &window);
  off->move(100, 200);
  off->show();
  ASSERT_TRUE(test::drainQueue()); // what showing it queued has run
  EXPECT_FALSE(off->hintRunning());
  EXPECT_EQ(off->bubble(), nullptr);

  // Switched on: it pulses and its bubble stands above it, letting clicks through.
  off->setShowHint(true);
  EXPECT_TRUE(off->hintRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return off->bubble() != nullptr; }, 1000));
  QWidget *bubble = off->bubble();
  EXPECT_TRUE(bubble->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_LE(bubble->geometry().bottom(), off->geometry().top() - 6);
  EXPECT_NEAR(bubble->geometry().center().x(), off->geometry().center().x(), 1);
  // Pressing ends the hint before the action runs.
  QObject::connect(off, &QToolButton::clicked, [&] {
    ++pressed;
    bubbleGoneBeforeAction = off->bubble() == nullptr && !off->hintRunning();
  });
  QTest::mouseClick(off, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(bubbleGoneBeforeAction);
  // Still on: an ended hint stays ended until it is switched off and on again.
  off->setShowHint(true);
  EXPECT_FALSE(off->hintRunning());
  off->setShowHint(false);
  off->setShowHint(true);
  EXPECT_TRUE(off->hintRunning());
}

namespace {

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
  explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
  int paints = 0;

protected:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint)
      ++paints;
    return false;
  }
};

QString artifacts() {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(out);
  return out;
}

} // namespace

TEST_F(ReaderChromeTest, ACancelledPressClearsBothSelectionEndsAndRedraws) {
  hooks.timings.longPressMs = 20;
  const QString text = koreanText(60);
  const Book b = storeBook(text);
  ReaderView *view = open(b, text.indexOf(u'\n', 300) + 1);
  QWidget *vp = view->list()->viewport();
  const qint64 first = view->list()->itemPositions().at(1).index;
  const QPoint from = pointOnLine(view, first, 0.2);
  const QPoint to = pointOnLine(view, first + 2, 0.6);
  std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
  struct Case {
    const char *what;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      {"ungrab",
       [&] {
         QEvent e(QEvent::UngrabMouse);
         QCoreApplication::sendEvent(vp, &e);
       }},
      {"focus loss",
       [&] {
         QFocusEvent e(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
         QCoreApplication::sendEvent(view->list(), &e);
       }},
      {"a second touch",
       [&] {
         const QList<QEventPoint> points = {QEventPoint(1, QEventPoint::Pressed, from, vp->mapToGlobal(from)),
                                            QEventPoint(2, QEventPoint::Pressed, to, vp->mapToGlobal(to))};
         QTouchEvent e(QEvent::TouchBegin, touch.get(), Qt::NoModifier, points);
         QCoreApplication::sendEvent(vp, &e);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    log.editor.reset();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->selectionAnchor().has_value(); }, 2000));
    QTest::mouseMove(vp, to);
    ASSERT_TRUE(view->selectionExtent().has_value());
    ASSERT_TRUE(view->model()->selection().has_value());
    settle();
    PaintCounter painted(vp);
    c.cancel();
    EXPECT_FALSE(view->selectionAnchor());
    EXPECT_FALSE(view->selectionExtent());
    EXPECT_FALSE(view->model()->selection());
    EXPECT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }, 2000));
    // The release that follows is neither a selection nor a tap.
    const bool barsBefore = view->chrome()->visible();
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    settle();
    EXPECT_FALSE(log.editor);
    EXPECT_EQ(view->chrome()->visible(), barsBefore);
  }
}

TEST_F(ReaderChromeTest, TheSpaceKeyUpGoesOnToTheBindings) {
  const Book b = storeBook(koreanText(200));
  ReaderView *view = open(b);
  // Space bound to scrolling down: its press still pages, its release stops the scroll.
  providers->read(keyBindingsProvider).setKey(KeyAction::scrollDown, LogicalKey::fromId(logical_keys::space));
  moves.clear();
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::down, logical_keys::space)));
  ASSERT_EQ(moves.size(), 1);
  EXPECT_EQ(moves[0].second, 160);
  view->input()->onGamepadButton(GamepadButton::dpadDown, true);
  ASSERT_TRUE(view->input()->keyScrolling());
  EXPECT_TRUE(view->input()->handleKey(key(KeyPhase::up, logical_keys::space)));
  EXPECT_FALSE(view->input()->keyScrolling());
  // Unbound, the release is not taken.
  providers->read(keyBindingsProvider).reset();
  EXPECT_FALSE(view->input()->handleKey(key(KeyPhase::up, logical_keys::space)));
}

TEST_F(ReaderChromeTest, TheTitleIsOneLineCutWithAnEllipsis) {
  Book b = storeBook(koreanText(40));
  b.title = QStringLiteral("아주 긴 제목의 소설 — 안개 낀 강가에서 만난 사람들과 그해 여름의 기억 제3권");
  store.putBook(b);
  const QString out = artifacts();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ReaderSettingsChange theme;
    theme.theme = dark ? ReaderThemeKind::dark : ReaderThemeKind::light;
    setSettings(theme);
    ReaderView *view = open(b, std::nullopt, true);
    QLabel *title = view->bars()->topBar()->titleLabel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->isVisible() && title->width() > 0; }, 2000));
    settle();
    EXPECT_NE(title->text(), b.title);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_TRUE(b.title.startsWith(title->text().chopped(1)));
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
    EXPECT_EQ(title->toolTip(), b.title);
    EXPECT_FALSE(title->wordWrap());
    // A wider window shows more of it.
    const qsizetype narrow = title->text().size();
    window.resize(1400, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->text().size() > narrow; }, 2000));
    window.resize(480, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return title->text().size() == narrow; }, 2000));
    settle();
    parvel::test::savedShot(&window, out + (dark ? QStringLiteral("/reader_title_dark.png")
                                                 : QStringLiteral("/reader_title_light.png")));
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 2000));
  }
}

// A book handed in as the application hands it: the reader built with its
// bars hidden before it is pushed. A theme chosen and a window resized while
// they stay hidden reach every bar as it is shown.
TEST_F(ReaderChromeTest, BarsShownAfterAThemeChangeAndAResizeWhileHiddenTakeTheThemeAndTheWidth) {
  Book b = storeBook(koreanText(60));
  // Longer than the widest window below.
  const QString part =
      QStringLiteral("아주 긴 제목의 소설 — 안개 낀 강가에서 만난 사람들과 그해 여름의 기억");
  b.title = part + QStringLiteral(", ") + part + QStringLiteral(", ") + part;
  store.putBook(b);
  screen = new ReaderScreen(*providers, b, ReaderText{openTextBytes(koreanText(60).toUtf8()), {}, {}},
                            std::nullopt, false, hooks);
  started(nav->push<FolderNeighbor>(screen));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen->stage() == ReaderScreen::Stage::Reading; }, 5000));
  settle();
  ReaderView *view = screen->view();
  ReaderTopBar *top = view->bars()->topBar();
  ReaderBottomBar *bottom = view->bars()->bottomBar();
  auto *title = static_cast<ElidedLabel *>(top->titleLabel());
  ASSERT_FALSE(top->isVisible());
  ASSERT_FALSE(bottom->isVisible());
  // Never shown, never cut.
  EXPECT_EQ(title->text(), b.title);

  ReaderSettingsChange theme;
  theme.theme = ReaderThemeKind::dark;
  setSettings(theme);
  window.resize(900, 720);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() == window.centralWidget()->width(); }, 2000));
  settle();
  ASSERT_FALSE(top->isVisible());

  view->chrome()->setVisible(true);
  settle();
  ASSERT_TRUE(top->isVisible());
  ASSERT_TRUE(bottom->isVisible());
  const auto expectAcrossTheView = [&] {
    EXPECT_EQ(top->geometry(), QRect(0, 0, view->width(), top->sizeHint().height()));
    EXPECT_EQ(bottom->width(), view->width());
    EXPECT_EQ(bottom->geometry().bottom(), view->height() - 1);
    EXPECT_EQ(bottom->wideCommands(), bottom->contentsRect().width() >= ReaderBottomBar::kWideRow);
    // The text starts below the shown top bar.
    EXPECT_EQ(view->list()->topInset(), top->height());
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_TRUE(b.title.startsWith(title->text().chopped(1)));
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
    EXPECT_GT(title->contentsRect().width(), view->width() / 2);
  };
  expectAcrossTheView();
  EXPECT_TRUE(bottom->wideCommands());
  const qsizetype wide = title->text().size();

  // Each bar's background is the dark theme's surface over the page, in the
  // margins where no text or button lies.
  const ReaderThemeColors dark = readerThemeColors(ReaderThemeKind::dark);
  const QColor surface = QColor::fromRgba(dark.surface);
  const QColor page = QColor::fromRgba(dark.background);
  const auto over = [&](int a, int b) { return int(std::lround(0.97 * a + 0.03 * b)); };
  const QColor expected(over(surface.red(), page.red()), over(surface.green(), page.green()),
                        over(surface.blue(), page.blue()));
  const QImage shot = view->grab().toImage();
  for (const QPoint at : {QPoint(2, 2), QPoint(2, bottom->y() + bottom->height() - 2)}) {
    SCOPED_TRACE(at.y());
    const QColor got = shot.pixelColor(at);
    EXPECT_LE(std::abs(got.red() - expected.red()), 2) << got.name().toStdString();
    EXPECT_LE(std::abs(got.green() - expected.green()), 2) << got.name().toStdString();
    EXPECT_LE(std::abs(got.blue() - expected.blue()), 2) << got.name().toStdString();
  }
  parvel::test::savedShot(&window, artifacts() + QStringLiteral("/reader_bars_after_hidden_resize.png"));

  // Narrower while shown: the bars and the title follow at once.
  window.resize(480, 720);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() == window.centralWidget()->width(); }, 2000));
  settle();
  expectAcrossTheView();
  EXPECT_FALSE(bottom->wideCommands());
  EXPECT_LT(title->text().size(), wide);
}

// Bars that appear under a resting pointer are in place as they show: the
// button beneath the pointer is the one it hovers, also after the window
// grew while they were hidden.
TEST_F(ReaderChromeTest, BarsAppearingUnderARestingPointerHoverTheButtonBeneathIt) {
  ReaderView *view = open(storeBook(koreanText(60)));
  ReaderTopBar *top = view->bars()->topBar();
  QToolButton *mark = top->bookmarkButton();
  view->chrome()->setVisible(true);
  settle();
  ASSERT_TRUE(mark->isVisible());
  const int fromRight = view->width() - mark->mapTo(view, QPoint(0, 0)).x();
  view->chrome()->setVisible(false);
  settle();

  window.resize(window.width() + 240, window.height());
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->width() == window.centralWidget()->width(); }, 2000));
  settle();
  // The pointer rests on the page where the bookmark button will show.
  const QPoint at(view->width() - fromRight + mark->width() / 2, mark->mapTo(view, QPoint(0, 0)).y() + 8);
  QCursor::setPos(view->mapToGlobal(at));
  QTest::mouseMove(view->list()->viewport(), view->list()->viewport()->mapFrom(view, at));
  settle();
  ASSERT_EQ(QCursor::pos(), view->mapToGlobal(at));
  ASSERT_FALSE(mark->underMouse());

  view->chrome()->setVisible(true);
  settle();
  EXPECT_EQ(mark->mapTo(view, QPoint(0, 0)).x(), view->width() - fromRight);
  EXPECT_TRUE(mark->underMouse());
  EXPECT_FALSE(top->backButton()->underMouse());
  EXPECT_FALSE(top->menuButton()->underMouse());
}

namespace {

// The themes a reader reads in: the built-in ones and a dark one of their own.
struct ThemeCase {
  const char *name;
  ReaderSettingsChange change;
};
const ThemeCase kThemes[] = {
    {"light", {.theme = ReaderThemeKind::light}},
    {"dark", {.theme = ReaderThemeKind::dark}},
    {"sepia", {.theme = ReaderThemeKind::sepia}},
    {"custom_dark", {.theme = ReaderThemeKind::custom, .customBg = 0xFF14171C, .customFg = 0xFFEDEDED}},
};

QString shotPath(const QString &name) {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  return out + u'/' + name;
}

} // namespace

// With the bars hidden the corner page number has a strip of its own below
// the text: wherever the text stands, no line reaches into it.
TEST_F(ReaderChromeTest, TheCornerPageNumberHasAStripOfItsOwnBelowTheText) {
  ReaderView *view = open(storeBook(koreanText(300)));
  view->chrome()->setVisible(false);
  settle();
  QLabel *label = nullptr;
  for (QLabel *l : view->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
    if (l->isVisible() && !l->text().isEmpty() && l->text() == view->pageLabelText())
      label = l;
  ASSERT_NE(label, nullptr);
  for (const ThemeCase &t : kThemes) {
    SCOPED_TRACE(t.name);
    setSettings(t.change);
    settle();
    const QRgb background = providers->read(readerSettingsProvider).state().colors().background;
    for (int step = 0; step < 12; ++step) {
      SCOPED_TRACE(step);
      view->list()->scrollBy(7);
      settle();
      ASSERT_TRUE(label->isVisible());
      const QImage img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
      // The rows of the label, left of it: only the page's own colour.
      int ink = 0;
      for (int y = label->y(); y < view->height(); ++y)
        for (int x = 0; x < label->x() - 2; ++x)
          if (test::contrast(img.pixel(x, y), background) > 1.2)
            ++ink;
      EXPECT_EQ(ink, 0);
    }
    test::savedShot(view, shotPath(QStringLiteral("reader_page_number_%1.png").arg(QLatin1String(t.name))));
  }
}

// The bar buttons keep their icon in sight under the pointer and show the
// keyboard's focus with a ring, in every theme; hovering is a tint of the
// bar, not a panel of another colour.
TEST_F(ReaderChromeTest, BarButtonsShowHoverAndFocusInEveryTheme) {
  // A popup left open elsewhere would take the pointer, as would a button
  // an earlier test left held down.
  while (QWidget *popup = QApplication::activePopupWidget())
    popup->close();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ReaderView *view = open(storeBook(koreanText(60)));
  view->chrome()->setVisible(true);
  settle();
  ReaderTopBar *top = view->bars()->topBar();
  ReaderBottomBar *bottom = view->bars()->bottomBar();
  // Buttons an earlier test left held down (the test library keeps them)
  // would hold the pointer: they are let go over the title, which does nothing.
  QWidget *title = top->titleLabel();
  for (Qt::MouseButton held : {Qt::RightButton, Qt::LeftButton})
    QTest::mouseRelease(window.windowHandle(), held, {}, title->mapTo(&window, title->rect().center()));
  settle();
  ASSERT_TRUE(view->chrome()->visible());
  for (const ThemeCase &t : kThemes) {
    SCOPED_TRACE(t.name);
    setSettings(t.change);
    settle();
    const ReaderThemeColors colors = providers->read(readerSettingsProvider).state().colors();
    for (QToolButton *b :
         {top->backButton(), top->bookmarkButton(), bottom->commandButton(ReaderCommand::search),
          bottom->commandButton(ReaderCommand::textSettings)}) {
      ASSERT_NE(b, nullptr);
      SCOPED_TRACE(b->objectName().toStdString() + " " + b->toolTip().toStdString());
      // From the page onto the button, through the window as the pointer
      // goes, so the button sees it come in.
      QWidget *page = view->list()->viewport();
      QTest::mouseMove(window.windowHandle(), page->mapTo(&window, page->rect().center()));
      QTest::mouseMove(window.windowHandle(), b->mapTo(&window, b->rect().center()));
      ASSERT_TRUE(QTest::qWaitFor([&] { return b->underMouse(); }, 2000));
      settle();
      const QImage img = test::lookInWindow(b, 0);
      // The hovered ground: the commonest colour inside the button.
      QHash<QRgb, int> count;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          ++count[img.pixel(x, y)];
      QRgb ground = 0;
      int most = -1;
      for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
          most = it.value();
          ground = it.key();
        }
      EXPECT_LT(test::contrast(ground, colors.surface), 1.6) << "a hover panel of another colour";
      int icon = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (test::contrast(img.pixel(x, y), ground) >= 3.0)
            ++icon;
      EXPECT_GE(icon, 30) << "the icon's strokes against the hovered ground";
      if (b == top->bookmarkButton() && t.name == std::string("custom_dark"))
        test::savedShot(view, shotPath(QStringLiteral("reader_bar_hover_custom_dark.png")));
    }
    QTest::mouseMove(view->list()->viewport(), view->list()->viewport()->rect().center());
    QCursor::setPos(view->list()->viewport()->mapToGlobal(view->list()->viewport()->rect().center()));
    settle();
    QList<QWidget *> stops = test::tabStops(top);
    stops += test::tabStops(bottom);
    ASSERT_GE(stops.size(), 5);
    for (QWidget *w : stops) {
      SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className());
      EXPECT_GE(test::focusShown(w, nullptr), test::focusPixelsNeeded(w));
    }
    top->bookmarkButton()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return top->bookmarkButton()->hasFocus(); }, 2000));
    settle();
    test::savedShot(view, shotPath(QStringLiteral("reader_bar_focus_%1.png").arg(QLatin1String(t.name))));
  }
}

TEST_F(ReaderChromeTest, ReDecodingTakesTheLoaderFromItsProvider) {
  QStringList asked;
  TextRereads loader;
  loader.openWith = [&asked](QString path, std::optional<QString> encoding) {
    asked << QFileInfo(path).fileName() + u'|' + encoding.value_or(QString());
    return FileLoader::openSync(path, encoding);
  };
  providers = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
      localStoreProvider.overrideWithValue(&store),
      syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>()),
      textRereadsProvider.overrideWithValue(loader), ttsControllerProvider.overrideWith([this](ProviderRef) {
        auto engine = std::make_unique<parvel::testing::FakeTtsEngine>();
        engine_ = engine.get();
        return std::make_unique<TtsController>(std::move(engine), nullptr);
      })});
  const Book b = storeBook(koreanText(40));
  ReaderView *view = open(b);
  log.encodingAnswer = QStringLiteral("latin1");
  view->bars()->topBar()->encodingAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() != screen && nav->depth() == 2; }, 5000));
  EXPECT_EQ(asked, QStringList{QStringLiteral("book.txt|latin1")});
}

int g_painterComplaints = 0;

// A hint button shown with its bubble in a window of its own.
static void showHintButton(QWidget &window, HintActionButton *&button) {
  window.resize(400, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  button = new HintActionButton(QIcon(), QStringLiteral("원본"), Qt::black,
                                QStringLiteral("다시 뷰어 모드로 가기"), true, &window);
  button->move(150, 200);
  button->show();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return button->bubble() != nullptr && button->bubble()->isVisible(); }, 1000));
}

// The pulse fades the bubble without nesting one graphics effect in another,
// which Qt cannot paint: the bubble has none of its own, and frames painted
// at several pulse values draw no painter complaint.
TEST(HintActionButton, TheBubbleFadesWithoutNestedEffectsOrPainterComplaints) {
  g_painterComplaints = 0;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        if (message.startsWith(u"QPainter::"))
          ++g_painterComplaints;
      });
  QWidget window;
  HintActionButton *button = nullptr;
  ASSERT_NO_FATAL_FAILURE(showHintButton(window, button));
  EXPECT_EQ(button->bubble()->graphicsEffect(), nullptr);
  for (int frame = 0; frame < 5; ++frame) {
    const double before = button->pulseValue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->pulseValue() != before; }, 1000));
    (void)window.grab();
  }
  qInstallMessageHandler(previous);
  EXPECT_EQ(g_painterComplaints, 0);
}

// The pulse is cheap: its box and blurred shadow are drawn once, each frame
// only fades that picture (the box itself is not painted again), and a slow
// pulse takes no more than 25 frames a second.
TEST(HintActionButton, ThePulseFadesABubbleDrawnOnceAtAFewFramesASecond) {
  QWidget window;
  HintActionButton *button = nullptr;
  ASSERT_NO_FATAL_FAILURE(showHintButton(window, button));
  auto *box = button->bubble()->findChild<QLabel *>(QStringLiteral("hintBox"));
  ASSERT_NE(box, nullptr);
  // The first frames on screen draw the box.
  for (int frame = 0; frame < 2; ++frame) {
    const double before = button->pulseValue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->pulseValue() != before; }, 1000));
    ASSERT_TRUE(test::drainQueue());
  }
  PaintCounter boxPaints(box);
  PaintCounter buttonPaints(button);
  QElapsedTimer clock;
  clock.start();
  int frames = 0;
  // A second of pulse, each of its frames painted before the next.
  while (clock.elapsed() < 1000) {
    const double before = button->pulseValue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->pulseValue() != before; }, 1000));
    window.repaint(); // what the frame asked for, painted now
    ++frames;
  }
  const qint64 spent = clock.elapsed();
  EXPECT_GE(frames, 5);
  EXPECT_EQ(boxPaints.paints, 0);
  EXPECT_LE(buttonPaints.paints, spent / 40 + 2); // 25 a second
}

TEST(HintActionButton, TheBubbleCastsASoftShadowAndALongLabelFadesAtItsEnd) {
  const QString out = artifacts();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QColor bg = dark ? QColor(0x12, 0x12, 0x12) : QColor(0xF4, 0xF4, 0xF6);
    const QColor fg = dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x1F, 0x1F, 0x1F);
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, bg);
    window.setPalette(pal);
    window.resize(420, 260);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *button = new HintActionButton(QIcon(), QStringLiteral("원본 보기로 돌아가는 아주 긴 이름"), fg,
                                        QStringLiteral("다시 뷰어 모드로 가기"), true, &window);
    button->setFixedWidth(110);
    button->move(150, 200);
    button->show();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button->bubble() != nullptr && button->bubble()->isVisible(); }, 1000));
    auto *box = button->bubble()->findChild<QLabel *>(QStringLiteral("hintBox"));
    ASSERT_NE(box, nullptr);
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(box->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_GT(shadow->blurRadius(), 0.0);
    EXPECT_GT(shadow->yOffset(), 0.0);
    EXPECT_LT(shadow->color().alphaF(), 0.5);
    // The shadow has room inside the bubble; the tail still points at the button.
    EXPECT_GT(box->geometry().left(), 0);
    EXPECT_GT(box->geometry().top(), 0);
    EXPECT_LE(button->bubble()->geometry().bottom(), button->geometry().top() - 6);

    // The label is wider than the button: its end fades out instead of being cut.
    button->setShowHint(false);
    ASSERT_TRUE(test::drainQueue()); // the bubble's removal and the new layout have run
    ASSERT_GT(button->sizeHint().width(), button->width());
    // As it stands on the window: the label's contrast with the background, by bands of columns.
    const QImage face = window.grab(button->geometry()).toImage();
    auto ink = [&](int x0, int x1) {
      int strongest = 0;
      for (int x = x0; x < x1; ++x)
        for (int y = 0; y < face.height(); ++y)
          strongest = std::max(strongest, std::abs(face.pixelColor(x, y).lightness() - bg.lightness()));
      return strongest;
    };
    const int w = face.width();
    const int start = ink(HintActionButton::kPadding, HintActionButton::kPadding + 12);
    const int middle = ink(w / 3, w / 3 + 8);
    const int end = ink(w - 8, w - 2);
    EXPECT_GT(start, 120); // the label starts at the left, in full contrast
    EXPECT_GT(middle, 120);
    EXPECT_LT(end, 0.5 * middle); // and fades toward the end
    EXPECT_TRUE(face.save(
        out + (dark ? QStringLiteral("/hint_label_dark.png") : QStringLiteral("/hint_label_light.png"))));
    button->setShowHint(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button->bubble() != nullptr && button->bubble()->isVisible(); }, 1000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return button->pulseValue() > 0.9; }, 5000)); // the pulse at its brightest
    parvel::test::savedShot(&window, out + (dark ? QStringLiteral("/hint_bubble_dark.png")
                                                 : QStringLiteral("/hint_bubble_light.png")));
  }
}
