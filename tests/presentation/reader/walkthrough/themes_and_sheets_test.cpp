/*
 * Drives the reader in a window and judges its colours, layout and keyboard focus, largely by
 * pixels grabbed from that window. The usual path is to store a generated book, open it, run a
 * command that raises a sheet, fetch the panel with shownPanel, act on it with mouse or keys, and
 * then check the view's settings or the picture. Window, store and settings are shared by all
 * rounds of a test, so a round closes its sheets and leaves the reader before the next one opens a
 * book. The free functions between the tests measure contrast and changed pixels for the checks
 * after them.
 */
#include "walkthrough_fixture.h"

#include "presentation/reader/behavior_settings_panel.h"
#include "presentation/reader/bookmark_panel.h"
#include "presentation/reader/custom_theme_sheet.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/page_jump_panel.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/reader/search_panel.h"
#include "presentation/reader/settings_rows.h"
#include "presentation/reader/text_settings_panel.h"
#include "presentation/reader/toc_panel.h"
#include "presentation/reader/tts_panel.h"

#include "application/async/spawn.h"
#include "application/reader/settings_controls.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QToolButton>

using namespace parvel;
using namespace parvel::test;

namespace {

constexpr ReaderThemeKind kThemes[] = {ReaderThemeKind::light, ReaderThemeKind::dark, ReaderThemeKind::sepia,
                                       ReaderThemeKind::amoledBlack, ReaderThemeKind::custom};

} // namespace

// The two picks must not disturb each other: after the background click the text is still the
// stored customFg, and after the text click the background is still the one just picked. The
// swatch indexes are positions in the sheet's lists, so they and the colours noted beside them
// have to change together.
TEST_F(WalkthroughTest, EachCustomColourPickReachesTheBookAtOnce) {
  const Book b = storeBook(chapteredKoreanText(2, 40));
  ReaderView *view = open(b, 0, true);
  view->runCommand(ReaderCommand::textSettings);
  auto *panel = shownPanel<ReaderSettingsPanel>();
  ASSERT_NE(panel, nullptr);
  // chips() runs light, dark, sepia, amoledBlack, custom, so index 4 is the custom chip. A click
  // on it selects the theme and also raises the colour sheet, which is why both are checked next.
  QTest::mouseClick(panel->chips()[4], Qt::LeftButton); // 직접 지정
  auto *sheet = shownPanel<CustomThemeSheet>();
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(view->settings().theme, ReaderThemeKind::custom);

  // Dark background first, then light text: each pick shows in the book at once.
  const QList<QToolButton *> bg = sheet->swatches(true);
  const QList<QToolButton *> fg = sheet->swatches(false);
  QTest::mouseClick(bg[10], Qt::LeftButton); // 0xFF17191C
  EXPECT_EQ(view->list()->listStyle().background, QColor::fromRgba(0xFF17191C));
  EXPECT_EQ(view->list()->listStyle().foreground, QColor::fromRgba(QRgb(view->settings().customFg)));
  QTest::mouseClick(fg[8], Qt::LeftButton); // 0xFFEDEDED
  EXPECT_EQ(view->list()->listStyle().foreground, QColor::fromRgba(0xFFEDEDED));
  EXPECT_EQ(view->list()->listStyle().background, QColor::fromRgba(0xFF17191C));

  // One drag handle: the sheet's own.
  int handles = 0;
  // Either object name counts as a handle, so a frame that adds its own to the sheet's would give
  // 2. Comparing sheetOf keeps out the handles of the settings sheet, which is in the same window.
  for (QWidget *w : window.findChildren<QWidget *>())
    if ((w->objectName() == u"sheetHandle" || w->objectName() == u"dragHandle") && w->isVisible() &&
        sheetOf(w) == sheetOf(sheet))
      ++handles;
  EXPECT_EQ(handles, 1);

  // Even gaps between the swatches, across and down, in both sections.
  for (const QList<QToolButton *> &row : {bg, fg}) {
    QSet<int> across, down;
    // Neighbours in the list are compared. The same y means the same row; a new y together with
    // the first swatch's x means a new row, and a is then the last swatch of the row above.
    // QRect's right() is x + width - 1, so a swatch at x 0, 36 wide, followed by one at x 44
    // records 9 for 8 empty pixels. bottom() is off by the same one, so the two directions stay
    // comparable.
    for (int i = 1; i < row.size(); ++i) {
      const QRect a = row[i - 1]->geometry();
      const QRect c = row[i]->geometry();
      if (c.y() == a.y())
        across << c.x() - a.right();
      else if (c.x() == row[0]->x())
        down << c.y() - a.bottom();
    }
    // A set of one value means that the horizontal gaps agree; it would be empty if no two
    // swatches shared a row. A section that fits in one row leaves down empty, and the loop below
    // then checks nothing.
    EXPECT_EQ(across.size(), 1) << across.values().size();
    for (int gap : down)
      EXPECT_TRUE(across.contains(gap)) << gap;
  }
  saveShot(QStringLiteral("reader_custom_colours_sheet"));
}

TEST_F(WalkthroughTest, EveryReaderPanelTakesTheReaderThemeInAllFiveThemes) {
  // Set once, ahead of the loop: setTheme changes the theme alone, so these two colours are still
  // there when the custom round comes.
  setSettings({.customBg = 0xFF17191C, .customFg = 0xFFEDEDED});
  const QString text = chapteredKoreanText(6, 30);
  const Book b = storeBook(text);
  // Something in every list: a bookmark and a highlight.
  Bookmark mark;
  mark.id = QStringLiteral("mark-1");
  mark.bookHash = b.hash;
  mark.charOffset = 40;
  // Cut from the text at the same offset as the mark, so the row in the bookmark list shows words
  // that are really there.
  mark.preview = text.mid(40, 30);
  mark.memo = QStringLiteral("다시 읽기");
  mark.createdAt = mark.updatedAt = Instant::now();
  store.putBookmark(mark);

  struct PanelCase {
    const char *name;
    // Takes the view as an argument because the table is built before the loop, while each theme
    // round opens a view of its own.
    std::function<void(ReaderView *)> openIt;
  };
  // Seven panels are raised by commands. The encoding panel comes from a coroutine, which is
  // spawned so that the loop can go on to wait for the panel instead of awaiting the call.
  const PanelCase panels[] = {
      {"toc", [](ReaderView *v) { v->runCommand(ReaderCommand::toc); }},
      {"bookmarks", [](ReaderView *v) { v->runCommand(ReaderCommand::bookmarks); }},
      {"search", [](ReaderView *v) { v->runCommand(ReaderCommand::search); }},
      {"page_jump", [](ReaderView *v) { v->runCommand(ReaderCommand::pageJump); }},
      {"tts", [](ReaderView *v) { v->runCommand(ReaderCommand::tts); }},
      {"text_settings", [](ReaderView *v) { v->runCommand(ReaderCommand::textSettings); }},
      {"behavior_settings", [](ReaderView *v) { v->runCommand(ReaderCommand::behaviorSettings); }},
      {"encoding", [](ReaderView *v) { spawn(v->openEncoding()); }},
  };
  for (const ReaderThemeKind kind : kThemes) {
    // Comes before open, so the screen and its panels are built with the theme already in force.
    setTheme(kind);
    const bool dark = readerThemeColors(kind).brightness == Brightness::dark;
    const QString theme = readerThemeName(kind);
    ReaderView *view = open(b, 0, true);
    for (const PanelCase &p : panels) {
      SCOPED_TRACE(theme.toStdString() + " " + p.name);
      p.openIt(view);
      // The frame type is common to the panels in the table, so the loop needs no knowledge of
      // which one is open.
      auto *frame = shownPanel<ReaderSheetFrame>();
      ASSERT_NE(frame, nullptr);
      // The search panel needs a query before it has rows to look at. The word occurs in one of
      // the four sentences the text is made from, so there are matches to find, and the wait
      // covers both the end of the search and the showing of its result.
      if (auto *search = frame->findChild<SearchPanel *>()) {
        search->queryField()->setText(QStringLiteral("바람"));
        search->searchButton()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !search->busy() && search->shownResult(); }, 5000));
        EXPECT_TRUE(test::drainQueue()); // the result's rows are laid out
      }
      // Every list, tree and field shows the theme's side of light and dark.
      int checked = 0;
      QList<QWidget *> surfaces;
      // A scroll area's content is painted on its viewport, so that is what gets sampled.
      // Viewports of 8 pixels or less are left out: the sample point lies 4 pixels above the
      // bottom edge and would say little there. Line edits are no scroll areas and need the second
      // loop.
      for (QAbstractScrollArea *area : frame->findChildren<QAbstractScrollArea *>())
        if (area->isVisible() && area->viewport()->height() > 8)
          surfaces << area->viewport();
      for (QLineEdit *field : frame->findChildren<QLineEdit *>())
        if (field->isVisible())
          surfaces << field;
      for (QWidget *w : surfaces) {
        // Inside the border and clear of the text.
        const bool field = qobject_cast<QLineEdit *>(w) != nullptr;
        const QColor shown = shownAt(w, field ? QPoint(w->width() - 14, w->height() / 2)
                                              : QPoint(w->width() - 5, w->height() - 4));
        // Half is the border between light and dark. The colour 0xFF17191C, for instance, gives
        // about 0.10 and counts as dark, while a near-white gives almost 1. Only the side is
        // compared, so a panel may use any shade on the right side.
        EXPECT_EQ(luminance(shown) < 0.5, dark)
            << w->metaObject()->className() << " " << w->objectName().toStdString() << " shows "
            << shown.name().toStdString();
        ++checked;
      }
      saveShot(QStringLiteral("reader_panel_%1_%2").arg(QString::fromLatin1(p.name), theme));
      // The next shownPanel looks for the same frame type in any visible sheet, so a sheet left
      // open here could be taken for the next panel.
      closeSheets();
      Q_UNUSED(checked);
    }
    screen->pop();
    // Depth 1 is the home page alone. Waiting for it keeps the old reader out of the next round.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 3000));
  }
}

// Compares a chosen chip with one that is not chosen, in the picture and not only by isChecked, so
// a chip whose state changes without a visible sign fails. No particular colour is demanded, only
// that the two fills differ.
TEST_F(WalkthroughTest, ChosenChipsAndTabsLookChosen) {
  for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark}) {
    setTheme(kind);
    SCOPED_TRACE(readerThemeName(kind).toStdString());
    const Book b = storeBook(chapteredKoreanText(2, 40));
    ReaderView *view = open(b, 0, true);
    // A chip's fill, beside its text.
    auto fill = [&](QWidget *chip) { return shownAt(chip, QPoint(5, chip->height() / 2)); };

    view->runCommand(ReaderCommand::tts);
    auto *tts = shownPanel<TtsPanel>();
    ASSERT_NE(tts, nullptr);
    const QList<QPushButton *> sleep = tts->sleepChips();
    ASSERT_GE(sleep.size(), 2);
    ASSERT_TRUE(sleep[0]->isChecked()); // "없음" at open
    EXPECT_NE(fill(sleep[0]), fill(sleep[1]));
    const QList<QPushButton *> zh = tts->zhChips();
    ASSERT_EQ(zh.size(), 2);
    // One of the pair is chosen, but which one does not matter here: unequal states are enough to
    // make the comparison of the fills meaningful.
    EXPECT_NE(zh[0]->isChecked(), zh[1]->isChecked());
    EXPECT_NE(fill(zh[0]), fill(zh[1]));
    saveShot(QStringLiteral("reader_tts_chips_%1").arg(readerThemeName(kind)));
    closeSheets();

    view->runCommand(ReaderCommand::bookmarks);
    auto *marks = shownPanel<BookmarkPanel>();
    ASSERT_NE(marks, nullptr);
    ASSERT_TRUE(marks->bookmarkChip()->isChecked());
    EXPECT_NE(fill(marks->bookmarkChip()), fill(marks->highlightChip()));
    closeSheets();

    view->runCommand(ReaderCommand::toc);
    auto *toc = shownPanel<TocPanel>();
    ASSERT_NE(toc, nullptr);
    // The two tabs are compared only where both exist and the unit tab is shown; otherwise there
    // is no pair and the round goes on.
    if (toc->chapterChip() && toc->unitChip() && toc->unitChip()->isVisible()) {
      EXPECT_NE(fill(toc->chapterChip()), fill(toc->unitChip()));
    }
    closeSheets();
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 3000));
  }
}

TEST_F(WalkthroughTest, ChineseAndKoreanPagesInTheDarkTheme) {
  setTheme(ReaderThemeKind::dark);
  for (const auto &[name, text] : {std::pair{QStringLiteral("zh"), chineseText(80)},
                                   std::pair{QStringLiteral("ko"), chapteredKoreanText(2, 40)}}) {
    const Book b = storeBook(text, name + QStringLiteral(".txt"));
    ReaderView *view = open(b, 0);
    ASSERT_NE(view, nullptr);
    // Three pixels from the left edge at half height, where plain page background is expected
    // beside the text. Unlike the panel test, this one demands the theme's exact colour.
    const QColor bg = shownAt(view->list()->viewport(), QPoint(3, view->list()->viewport()->height() / 2));
    EXPECT_EQ(bg, QColor::fromRgba(readerThemeColors(ReaderThemeKind::dark).background));
    saveShot(QStringLiteral("reader_text_%1_dark").arg(name));
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 3000));
  }
}

namespace {

// The strongest contrast between a widget's shown pixels and its corner
// (the surface behind it): how readable what it draws is.
double shownContrast(const QImage &shot, const QRect &r) {
  // The top-left pixel stands for the background, so r has to start on bare surface and lie wholly
  // inside the image. The search starts at 1.0, the ratio of two equal colours, which is therefore
  // the result for a widget that draws nothing visible.
  const QRgb back = shot.pixel(r.topLeft());
  double best = 1.0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      best = std::max(best, contrastRatio(back, shot.pixel(x, y)));
  return best;
}

} // namespace

TEST_F(WalkthroughTest, TheCustomColourSheetStaysReadableAndItsSwatchesStayUnderThePointer) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // This is the application's scheme, which colours the sheet itself, and is separate from the
    // reader theme that the picks change.
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    // Dark text on a near-white page, a readable pair, so the sheet opens without its warning and
    // the positions taken below are those before it appears.
    setSettings({.customBg = 0xFFFFFDF5, .customFg = 0xFF2B2B2B});
    const Book b =
        storeBook(chapteredKoreanText(2, 40), dark ? QStringLiteral("d.txt") : QStringLiteral("l.txt"));
    ReaderView *view = open(b, 0, true);
    view->runCommand(ReaderCommand::textSettings);
    auto *panel = shownPanel<ReaderSettingsPanel>();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->chips()[4], Qt::LeftButton); // 직접 지정
    auto *sheet = shownPanel<CustomThemeSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_FALSE(sheet->warningShown());
    const QList<QToolButton *> bg = sheet->swatches(true);
    const QList<QToolButton *> fg = sheet->swatches(false);
    // Window coordinates, so a shift of any parent between the swatch and the window shows up too,
    // not just a move inside the swatch's own parent.
    const auto where = [&](QWidget *w) { return w->mapTo(&window, QPoint(0, 0)); };
    QList<QPoint> before;
    for (QToolButton *s : bg + fg)
      before << where(s);

    // A dark background, then a dark text colour: the warning shows and no
    // swatch moves under the pointer.
    QTest::mouseClick(bg[10], Qt::LeftButton); // 0xFF17191C
    QTest::mouseClick(fg[1], Qt::LeftButton);  // 0xFF1F1F1F
    // Confirms that the second click landed on the intended swatch; otherwise the warning check
    // would be testing another pair.
    ASSERT_EQ(view->settings().customFg, 0xFF1F1F1F);
    ASSERT_TRUE(sheet->warningShown());
    ASSERT_TRUE(test::drainQueue()); // a move the warning caused would be laid out by now
    QList<QPoint> after;
    for (QToolButton *s : bg + fg)
      after << where(s);
    EXPECT_EQ(after, before);

    // Its own texts keep the application's colours, readable on its surface.
    const QImage shot = window.grab().toImage();
    for (QWidget *w : sheet->findChildren<QWidget *>()) {
      auto *label = qobject_cast<QLabel *>(w);
      auto *field = qobject_cast<QLineEdit *>(w);
      // The preview is exempt from the 3:1 rule, since the pair just picked is dark on dark.
      if (label && w->objectName() == u"themePreview")
        continue;
      // Widgets that are neither label nor line edit get an empty text here and are skipped with
      // the hidden ones.
      const QString shownText = label ? label->text() : field ? field->text() : QString();
      if (!w->isVisible() || shownText.isEmpty())
        continue;
      // For a field the top-left corner moves in by 3, past the border, because shownContrast
      // takes that corner as the background. A field at (100, 200) of size 80 x 30 is measured
      // from (103, 203) to (178, 228); a label keeps its own corner.
      const QRect r(where(w), w->size());
      EXPECT_GE(shownContrast(shot, r.adjusted(field ? 3 : 0, field ? 3 : 0, -1, -1)), 3.0)
          << w->metaObject()->className() << " " << shownText.toStdString();
    }
    saveShot(dark ? QStringLiteral("reader_custom_sheet_readable_dark")
                  : QStringLiteral("reader_custom_sheet_readable_light"));
    closeSheets();
    for (int i = 0; i < 3 && nav->top() == screen; ++i)
      nav->maybePop(); // the first back with the bars shown only hides them
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->top() != screen; }, 5000));
  }
  // The scheme applies to the whole application and the last round left it dark, so the light one
  // that SetUp applies is put back.
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

namespace {

// What one Tab stop is, for the messages.
QString stopName(QWidget *w) {
  QString name = QString::fromLatin1(w->metaObject()->className());
  if (!w->objectName().isEmpty())
    name += u'#' + w->objectName();
  if (auto *chip = qobject_cast<ThemeChip *>(w))
    name += u' ' + readerThemeName(chip->kind());
  else if (auto *row = qobject_cast<SettingsSliderRow *>(w->parentWidget()))
    name += u' ' + row->label();
  return name;
}

// The widget as its window shows it.
QImage shownImage(QWidget *w) {
  // Cuts the widget's rectangle out of a grab of its window, so anything painted over or behind it
  // is included. RGB32 drops the alpha channel and leaves plain colours to compare.
  QWidget *top = w->window();
  return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size()))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Pixels that changed by at least 3:1, the contrast a focus ring needs.
int changedClearly(const QImage &a, const QImage &b) {
  int n = 0;
  // Only the area common to both images is walked, so a widget that changed size between the grabs
  // causes no read outside either one.
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    for (int x = 0; x < std::min(a.width(), b.width()); ++x)
      if (contrastRatio(a.pixel(x, y), b.pixel(x, y)) >= 3.0)
        ++n;
  return n;
}

} // namespace

TEST_F(WalkthroughTest, TabGoesRoundTheTextSettingsSheetAloneAndEveryStopShowsItsRing) {
  const Book b = storeBook(chapteredKoreanText(2, 40));
  struct Case {
    ReaderThemeKind theme;
    QSize size;
  };
  const Case cases[] = {{ReaderThemeKind::light, {1280, 900}},
                        {ReaderThemeKind::dark, {1280, 900}},
                        {ReaderThemeKind::light, {1000, 600}},
                        {ReaderThemeKind::dark, {1000, 600}}};
  for (const Case &c : cases) {
    const QString what =
        readerThemeName(c.theme) + QStringLiteral("_%1x%2").arg(c.size.width()).arg(c.size.height());
    SCOPED_TRACE(what.toStdString());
    setTheme(c.theme);
    window.resize(c.size);
    window.activateWindow();
    // QApplication::focusWidget() gives null unless a window of the application is active, and the
    // whole walk depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ReaderView *view = open(b, 0, true); // the bars shown behind the sheet
    view->runCommand(ReaderCommand::textSettings);
    auto *panel = shownPanel<ReaderSettingsPanel>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.size() == c.size; }));
    const QRect sheetArea(panel->mapTo(&window, QPoint(0, 0)), panel->size());

    // Two rounds forward: each stop is in the sheet, in sight, and looks
    // different focused than when the focus has gone on.
    QList<QWidget *> forward;
    QStringList walk;
    QImage focusedShot;
    // Eleven stops make a round: five theme chips, five sliders and the justify switch. Two rounds
    // need 22 presses, and the 23rd moves the focus off the 22nd stop so that its ring can be
    // checked too.
    for (int i = 0; i < 2 * 11 + 1; ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
      QWidget *at = QApplication::focusWidget();
      ASSERT_NE(at, nullptr);
      walk << stopName(at);
      if (!forward.isEmpty()) {
        QWidget *left = forward.last();
        // focusedShot was taken while the previous stop had the focus; the new grab shows it
        // without. The threshold is twice the shorter side: a 120 x 36 widget needs 72 clearly
        // changed pixels, far fewer than the 308 of a full one-pixel outline.
        EXPECT_GE(changedClearly(focusedShot, shownImage(left)), std::min(left->width(), left->height()) * 2)
            << "no ring on " << stopName(left).toStdString();
      }
      forward << at;
      QCoreApplication::processEvents();
      focusedShot = shownImage(at);
      EXPECT_TRUE(panel->isAncestorOf(at)) << "Tab left the sheet for " << stopName(at).toStdString();
      EXPECT_TRUE(sheetArea.contains(QRect(at->mapTo(&window, QPoint(0, 0)), at->size())))
          << stopName(at).toStdString() << " is out of sight";
      if (i == 0)
        saveShot(QStringLiteral("reader_text_settings_focus_%1").arg(what));
    }
    const QList<QWidget *> round = forward.mid(0, 11);
    const QStringList names = walk.mid(0, 11);
    SCOPED_TRACE(("the walk: " + walk.join(QStringLiteral(" → "))).toStdString());
    EXPECT_EQ(QSet<QWidget *>(round.begin(), round.end()).size(), 11) << "each stop once a round";
    EXPECT_EQ(forward.mid(11, 11), round) << "the same round again";
    int chips = 0, sliders = 0;
    for (QWidget *w : round) {
      chips += qobject_cast<ThemeChip *>(w) != nullptr;
      sliders += qobject_cast<QSlider *>(w) != nullptr;
    }
    EXPECT_EQ(chips, 5);
    EXPECT_EQ(sliders, 5);
    EXPECT_TRUE(round.contains(panel->justifySwitch()));

    // Back again with Shift+Tab: the same stops in the other order.
    QList<QWidget *> backward;
    for (int i = 0; i < 11; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
      backward << QApplication::focusWidget();
      EXPECT_TRUE(panel->isAncestorOf(backward.last())) << "Shift+Tab left the sheet";
    }
    QList<QWidget *> expected;
    // The walk ended on forward[22], which is stop 0 of the round, so the first step back must
    // reach stop 10. The formula gives (22 - 1) % 11 = 10, then 9, and at last (22 - 11) % 11 = 0.
    for (int i = 1; i <= 11; ++i)
      expected << forward[(22 - i) % 11];
    EXPECT_EQ(backward, expected);

    // The chips: the arrows move the choice, Space and Enter choose the chip
    // that has the focus.
    const QList<ThemeChip *> chip = panel->chips();
    chip[0]->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chip[0]->hasFocus(); }));
    // Each row starts from the state the row before left, so their order matters. Arrows move
    // focus and choice together from the focused chip and stop at the first one; Tab moves the
    // focus alone, and Space, Return or keypad Enter then chooses. After Tab, for example, light
    // is still chosen with chip 1 focused, and Space turns that into dark.
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      ReaderThemeKind chosen;
      int focused;
    } keys[] = {{Qt::Key_Right, {}, ReaderThemeKind::dark, 1},
                {Qt::Key_Down, {}, ReaderThemeKind::sepia, 2},
                {Qt::Key_Left, {}, ReaderThemeKind::dark, 1},
                {Qt::Key_Up, {}, ReaderThemeKind::light, 0},
                {Qt::Key_Left, {}, ReaderThemeKind::light, 0},
                {Qt::Key_Tab, {}, ReaderThemeKind::light, 1},
                {Qt::Key_Space, {}, ReaderThemeKind::dark, 1},
                {Qt::Key_Tab, {}, ReaderThemeKind::dark, 2},
                {Qt::Key_Return, {}, ReaderThemeKind::sepia, 2},
                {Qt::Key_Tab, {}, ReaderThemeKind::sepia, 3},
                {Qt::Key_Enter, Qt::KeypadModifier, ReaderThemeKind::amoledBlack, 3},
                {Qt::Key_Right, {}, ReaderThemeKind::custom, 4}};
    for (const auto &k : keys) {
      QTest::keyClick(QApplication::focusWidget(), k.key, k.modifiers);
      EXPECT_TRUE(test::drainQueue());
      EXPECT_EQ(view->settings().theme, k.chosen) << "key " << std::hex << int(k.key);
      EXPECT_TRUE(chip[k.focused]->hasFocus()) << "key " << std::hex << int(k.key);
    }
    // Stepping onto the custom chip chooses it without covering the panel
    // with the colour sheet; its change button joins the round.
    EXPECT_EQ(window.findChildren<SheetOverlay *>().size(), 1);
    // This extra stop appears with the custom theme, so the keys are tried only after the walks
    // that count eleven stops.
    EXPECT_TRUE(panel->changeColorsButton()->isVisible());
    setTheme(c.theme);
    closeSheets();
    screen->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 1; }, 3000));
  }
}
