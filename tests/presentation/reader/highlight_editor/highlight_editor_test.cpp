/*
 * Drives the reader's highlight editor panel through real mouse and input-method events and checks
 * both what the panel shows and what the store ends up holding. The fixture stands on the
 * walkthrough's window and store and adds a fake dictionary service, whose extracts, entries and
 * faults a test sets before it opens a panel. A test stores a book, opens it, finds a word by
 * probing points on a line, opens the panel by long press or right click, and then waits for the
 * card before reading labels by object name. Language, theme and environment variables outlive a
 * panel, so they are put back at the end.
 */
#include "presentation/reader/walkthrough/walkthrough_fixture.h"

#include "core/i18n/tr.h"
#include "core/text/word_lookup.h"
#include "data/dict/dictionary_service.h"
#include "presentation/reader/highlight_editor_panel.h"
#include "presentation/reader/reader_view.h"

#include "support/fake_service.h"

#include <QAbstractButton>
#include <QFile>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sqlite3.h>

using namespace parvel;
using namespace parvel::test;

namespace {

const QString kKoreanLine = QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다.");
const QString kEnglishLine = QStringLiteral("Rivers sang under the old bridge all night.");
const QString kChineseLine = QStringLiteral("清晨的雾气慢慢从河面上散开。");

// Replaces the dictionary provider so that look-ups go to the fake service. The lambda reads the
// fake's addresses when the provider is created, not when the list of overrides is made.
struct HighlightEditorTest : WalkthroughTest {
  std::vector<ProviderOverride> moreOverrides() override {
    return {dictionaryProvider.overrideWith([this](ProviderRef) {
      return std::make_shared<DictionaryService>(DictionaryAddresses{
          fake.wiktionaryAddress(), fake.baseUrl(), QStringLiteral("https://parvel.example")});
    })};
  }
  // The shorter long press lets a test hold the button for about 20 ms; the hooks are changed
  // after the base has set itself up.
  void SetUp() override {
    WalkthroughTest::SetUp();
    hooks.timings.longPressMs = 20;
    setAppLang(AppLang::ko);
  }
  // Tests switch the interface language, and a failed ASSERT can leave one in the middle of that.
  // TearDown still runs then, so the next test starts in Korean again.
  void TearDown() override {
    WalkthroughTest::TearDown();
    setAppLang(AppLang::ko);
  }

  // The fixed lines come before the generated chapters, so tests can name them by index while
  // still having far-off text to jump to.
  QString bookText() const {
    return kKoreanLine + u'\n' + kEnglishLine + u'\n' + kChineseLine + u'\n' + chapteredKoreanText(2, 12);
  }
  // Item edges are fractions of the viewport's height, so they are scaled to pixels. The extra 2 %
  // and 8 pixels move the point from the row's edge into its text: with leading 0.25 and a height
  // of 1000, y is about 278. The line has to be on screen; otherwise the test is marked failed and
  // a null point comes back.
  static QPoint pointOnLine(ReaderView *v, qint64 line, double xFraction) {
    for (const ItemPosition &p : v->list()->itemPositions())
      if (p.index == line) {
        const double h = v->list()->viewport()->height();
        return QPoint(int(v->list()->viewport()->width() * xFraction), int((p.leading + 0.02) * h) + 8);
      }
    ADD_FAILURE() << "line not shown";
    return {};
  }
  // A point on the line over a word, with that word's look-up keys.
  std::pair<QPoint, QStringList> wordOnLine(ReaderView *v, const QString &text, qint64 line) {
    // Probes from left to right, because a given point may fall on a space or on something without
    // look-up keys. The first hit wins, so the word found is near the start of the line.
    for (double x = 0.12; x < 0.6; x += 0.04) {
      const QPoint at = pointOnLine(v, line, x);
      if (const std::optional<qint64> offset = v->list()->offsetNear(at)) {
        // The offset counts from the start of the whole book, so the whole text must be passed,
        // not the line. The tests rely on the order of the keys: the first is the one asked first,
        // and the last serves as the base form.
        const QStringList keys = lookupCandidates(text, *offset);
        if (!keys.isEmpty())
          return {at, keys};
      }
    }
    ADD_FAILURE() << "no word on line " << line;
    return {};
  }
  // The press alone opens the panel; no release is sent. Callers must check the result before
  // using it.
  HighlightEditorPanel *rightClick(ReaderView *v, QPoint at) {
    QTest::mousePress(v->list()->viewport(), Qt::RightButton, {}, at);
    return shownPanel<HighlightEditorPanel>();
  }
  // Searches all descendants by object name and gives null if there is none of that name and type.
  // A test that expects null therefore proves that the widget does not exist, not just that it is
  // hidden.
  template <class W = QWidget> static W *part(QWidget *panel, const char *name) {
    return panel->findChild<W *>(QString::fromLatin1(name));
  }
  // A missing label yields a marker text, so a comparison fails with a readable message instead of
  // dereferencing null.
  static QString textOf(QWidget *panel, const char *name) {
    QLabel *l = part<QLabel>(panel, name);
    return l ? l->text() : QStringLiteral("<none>");
  }
  // isVisible() also needs every ancestor to be visible, so a card inside a hidden panel does not
  // count as shown.
  static bool shown(QWidget *panel, const char *name) {
    QWidget *w = part(panel, name);
    return w && w->isVisible();
  }
  // A failed ASSERT in a helper leaves only the helper, and the calling test goes on. The same
  // holds for click() and execSql().
  void waitForCard(HighlightEditorPanel *panel) {
    // The answer is in and the loading card, deleted later, is gone.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !panel->dictLoading() && !part(panel, "dictionaryLoading"); }, 30000));
    ASSERT_TRUE(test::drainQueue()); // the card's layout is applied
  }
  void click(QWidget *panel, const char *name) {
    auto *b = part<QAbstractButton>(panel, name);
    ASSERT_TRUE(b) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Korean arrives as an input method commits it.
  static void typeText(QWidget *w, const QString &text) {
    QInputMethodEvent commit;
    // A commit replaces the current selection or else goes in at the cursor. That is why
    // selectAll() followed by typeText() overwrites a memo, while typeText() alone adds to it.
    commit.setCommitString(text);
    QCoreApplication::sendEvent(w, &commit);
  }
  // SQL on the application's database through a connection of the test's own.
  void execSql(const char *sql) {
    sqlite3 *h = nullptr;
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(dir.path() + QStringLiteral("/support/parvel.db")).constData(), &h),
        SQLITE_OK);
    char *error = nullptr;
    // EXPECT rather than ASSERT, so that a refused statement still reaches the lines that free the
    // message and close the connection.
    EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(h);
  }
  // Keeps only the change keys of highlights. Tests clear the dirty keys first, so what is listed
  // afterwards comes from the editor's own write.
  QStringList highlightKeys() {
    QStringList keys;
    for (const DirtyKey &k : store.dirtyKeys())
      if (k.key.startsWith(u"highlight:"))
        keys << k.key;
    return keys;
  }

  // A member, so each test has its own service with its own answers and faults, already
  // constructed when SetUp() runs.
  FakeService fake;
};

// Holds a line for each kind the first test looks for: a tagged gloss, a pronunciation, a numbered
// sense and a plain example sentence.
const QString kKoreanExtract =
    QStringLiteral("== 한국어 ==\n=== 명사 ===\n[기상] 땅 가까이 떠 있는 작은 물방울.\n"
                   "발음: [안ː개]\n1. 흐릿하여 잘 보이지 않는 상태.\n"
                   "자욱한 안개 속을 걸었다.\n");

TEST_F(HighlightEditorTest, ANewSelectionOpensTheEditorWithItsCardAndSavesColourAndMemoWithTheChangeKey) {
  const QString text = bookText();
  const Book b = storeBook(text);
  ReaderView *view = open(b);
  store.clearDirty(store.dirtyKeys());
  const auto [from, keys] = wordOnLine(view, text, 0);
  // The answer has to be in place before the panel opens, since the look-up starts as the panel is
  // made.
  fake.dictionary().extracts[QStringLiteral("ko")][keys.first()] = kKoreanExtract;
  QWidget *vp = view->list()->viewport();
  // Words are looked for left of 0.6 of the width, so a drag to 0.8 on the same line runs forward
  // and selects something.
  const QPoint to = pointOnLine(view, 0, 0.8);

  QTest::mousePress(vp, Qt::LeftButton, {}, from);
  // The anchor appears only once the long press is recognised. Moving before that would not be a
  // drag of a selection.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->selectionAnchor().has_value(); }, 5000));
  QTest::mouseMove(vp, to);
  QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
  HighlightEditorPanel *panel = shownPanel<HighlightEditorPanel>();
  ASSERT_TRUE(panel);
  EXPECT_EQ(textOf(panel, "highlightEditorTitle"), QStringLiteral("하이라이트 추가"));
  EXPECT_TRUE(textOf(panel, "highlightEditorPreview").startsWith(u'"'));
  EXPECT_FALSE(part(panel, "highlightDelete")); // nothing to delete yet
  waitForCard(panel);
  ASSERT_TRUE(shown(panel, "dictionaryResult"));
  EXPECT_EQ(textOf(panel, "dictionaryWord"), keys.first());
  EXPECT_EQ(textOf(panel, "dictionarySource"), QStringLiteral("출처: 한국어 위키낱말사전 (CC BY-SA)"));
  // Each line of the card carries its kind as a dynamic property, which lets the test check the
  // parsing without depending on styling.
  QStringList kinds;
  for (QLabel *l : panel->findChildren<QLabel *>(QStringLiteral("dictionaryLine")))
    kinds << l->property("lineKind").toString();
  EXPECT_TRUE(kinds.contains(QStringLiteral("tagged"))) << kinds.join(u',').toStdString();
  EXPECT_TRUE(kinds.contains(QStringLiteral("pronunciation")));
  EXPECT_TRUE(kinds.contains(QStringLiteral("sense")));
  EXPECT_TRUE(kinds.contains(QStringLiteral("other")));
  // The new highlight starts yellow; blue is picked and a memo written.
  EXPECT_TRUE(part<QAbstractButton>(panel, "highlightSwatch0")->isChecked());
  // The number in a swatch's name is the colour that is stored: swatch 2 gives colour 2 below.
  // Picking one also unchecks the other.
  click(panel, "highlightSwatch2");
  EXPECT_TRUE(part<QAbstractButton>(panel, "highlightSwatch2")->isChecked());
  EXPECT_FALSE(part<QAbstractButton>(panel, "highlightSwatch0")->isChecked());
  auto *memo = part<QPlainTextEdit>(panel, "highlightMemo");
  ASSERT_TRUE(memo);
  EXPECT_EQ(memo->placeholderText(), QStringLiteral("메모 (선택)"));
  memo->setFocus();
  // The spaces at both ends are there to show that the saved memo is trimmed while the space
  // between its words stays.
  typeText(memo, QStringLiteral("  강가의 아침  "));
  saveShot(QStringLiteral("highlight_editor_light_ko"));
  click(panel, "highlightSave");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !store.highlights(b.hash).isEmpty(); }, 3000));
  const Highlight h = store.highlights(b.hash).first();
  EXPECT_EQ(h.color, 2);
  EXPECT_EQ(h.memo, QStringLiteral("강가의 아침"));
  EXPECT_LT(h.startOff, h.endOff);
  EXPECT_LE(h.endOff, kKoreanLine.size());
  // Exactly one change key, carrying the id of the stored highlight.
  EXPECT_EQ(highlightKeys(), QStringList{QStringLiteral("highlight:") + h.id});
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->highlights().size() == 1; }, 3000));
}

TEST_F(HighlightEditorTest, AnExistingHighlightKeepsAForeignColourUnlessPickedAndIsDeletedSoftly) {
  const QString text = bookText();
  const Book b = storeBook(text);
  Highlight h;
  h.id = QStringLiteral("2b1f3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d");
  h.bookHash = b.hash;
  h.startOff = 0;
  h.endOff = kKoreanLine.size();
  h.color = 7; // written by another device
  h.preview = kKoreanLine;
  h.memo = QStringLiteral("먼저 쓴 메모");
  h.createdAt = h.updatedAt = Instant::now();
  store.putHighlight(h);
  store.clearDirty(store.dirtyKeys());
  ReaderView *view = open(b);
  const auto [at, keys] = wordOnLine(view, text, 0);
  // Nothing is known of the word: the card says so.
  HighlightEditorPanel *panel = rightClick(view, at);
  ASSERT_TRUE(panel);
  EXPECT_EQ(textOf(panel, "highlightEditorTitle"), QStringLiteral("하이라이트 편집"));
  // Shown as the annotations panel folds it (7 → pink), answered unchanged.
  EXPECT_TRUE(part<QAbstractButton>(panel, "highlightSwatch3")->isChecked());
  EXPECT_EQ(part<QPlainTextEdit>(panel, "highlightMemo")->toPlainText(), QStringLiteral("먼저 쓴 메모"));
  ASSERT_TRUE(part(panel, "highlightDelete"));
  waitForCard(panel);
  EXPECT_EQ(textOf(panel, "dictionaryMessage"), QStringLiteral("사전에서 찾지 못했습니다"));
  part<QPlainTextEdit>(panel, "highlightMemo")->selectAll();
  typeText(part<QPlainTextEdit>(panel, "highlightMemo"), QStringLiteral("고친 메모"));
  click(panel, "highlightSave");
  // Waits for the stored memo itself, not for the sheet to close. The row exists from the start,
  // so the optional can be dereferenced on each poll.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return store.highlight(h.id)->memo == QStringLiteral("고친 메모"); }, 3000));
  // Swatch 3 was checked but never clicked, so saving must write back 7 and not 3.
  EXPECT_EQ(store.highlight(h.id)->color, 7);
  EXPECT_EQ(highlightKeys(), QStringList{QStringLiteral("highlight:") + h.id});

  // Delete after editing the memo: a soft deletion with the change key.
  store.clearDirty(store.dirtyKeys());
  // The first editor must be gone before the next right click, so that the panel found is the new
  // one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  panel = rightClick(view, at);
  ASSERT_TRUE(panel);
  typeText(part<QPlainTextEdit>(panel, "highlightMemo"), QStringLiteral(" 더"));
  click(panel, "highlightDelete");
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.highlight(h.id)->deleted; }, 3000));
  EXPECT_EQ(highlightKeys(), QStringList{QStringLiteral("highlight:") + h.id});
  // After a soft deletion the row can still be read by its id, with its deleted flag set, but the
  // book's list leaves it out.
  EXPECT_TRUE(store.highlights(b.hash).isEmpty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->model()->highlights().isEmpty(); }, 3000));
}

TEST_F(HighlightEditorTest, ARefusedWriteShowsOneLineAndKeepsTheEditorOpenWithWhatWasTyped) {
  const QString text = bookText();
  const Book b = storeBook(text);
  Highlight h;
  h.id = QStringLiteral("9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d");
  h.bookHash = b.hash;
  h.startOff = 0;
  h.endOff = kKoreanLine.size();
  h.color = 1;
  h.preview = kKoreanLine;
  h.createdAt = h.updatedAt = Instant::now();
  store.putHighlight(h);
  ReaderView *view = open(b);
  // The triggers come after putHighlight(), as the insert trigger would refuse the test's own row.
  // RAISE(ABORT) makes the statement fail and undoes its changes. Inserts and updates are both
  // covered, so the write fails whichever the store uses, and a soft deletion fails with them.
  execSql(
      "CREATE TRIGGER refuse_insert BEFORE INSERT ON highlights BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  execSql(
      "CREATE TRIGGER refuse_update BEFORE UPDATE ON highlights BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  const auto [at, keys] = wordOnLine(view, text, 0);
  HighlightEditorPanel *panel = rightClick(view, at);
  ASSERT_TRUE(panel);
  auto *memo = part<QPlainTextEdit>(panel, "highlightMemo");
  memo->setFocus();
  typeText(memo, QStringLiteral("남겨 둘 메모"));
  SnackBarHost *snack = SnackBarHost::of(&window);
  // Both buttons are pressed on the same panel, so the second round also shows that a failed save
  // leaves the editor usable.
  for (const auto &[button, line] :
       {std::pair{"highlightSave", QStringLiteral("하이라이트를 저장하지 못했습니다")},
        std::pair{"highlightDelete", QStringLiteral("하이라이트를 삭제하지 못했습니다")}}) {
    SCOPED_TRACE(button);
    click(panel, button);
    // The init-capture is needed because C++17 does not let a lambda capture a structured binding
    // by name.
    ASSERT_TRUE(QTest::qWaitFor([&, line = line] { return snack->currentText() == line; }, 3000));
    // No further message is queued behind the one on show, so one failure gives one line.
    EXPECT_EQ(snack->waiting(), 0);
    EXPECT_TRUE(sheetOpen());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(memo->toPlainText(), QStringLiteral("남겨 둘 메모"));
  }
  EXPECT_EQ(store.highlight(h.id)->memo, std::nullopt);
  // Once the store takes writes again, the same editor saves.
  execSql("DROP TRIGGER refuse_insert");
  execSql("DROP TRIGGER refuse_update");
  // Nothing is typed again: the memo saved here is the one that outlasted both refusals.
  click(panel, "highlightSave");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  EXPECT_EQ(store.highlight(h.id)->memo, QStringLiteral("남겨 둘 메모"));
}

TEST_F(HighlightEditorTest, TheCardLooksUpKoreanEnglishAndChineseWordsAndShowsLoadingNoneAndErrors) {
  const QString text = bookText();
  const Book b = storeBook(text);
  // With highlighting off, the panel is titled as a dictionary and has a close button, but no memo
  // and no save button.
  setSettings({.longPressHighlight = false}); // the dictionary alone
  ReaderView *view = open(b);
  const auto [koAt, koKeys] = wordOnLine(view, text, 0);
  const auto [enAt, enKeys] = wordOnLine(view, text, 1);
  const auto [zhAt, zhKeys] = wordOnLine(view, text, 2);
  ASSERT_FALSE(koKeys.isEmpty());
  ASSERT_FALSE(enKeys.isEmpty());
  ASSERT_FALSE(zhKeys.isEmpty());
  fake.dictionary().extracts[QStringLiteral("ko")][koKeys.first()] = kKoreanExtract;
  // The English word is known to the free dictionary only, under its base form.
  const QString base = enKeys.last();
  // Filed under the last candidate only, so the look-up has to go past the form on the page, and
  // the card must then be headed by the base form. The Korean and Chinese answers are filed under
  // their first key.
  fake.dictionary().entries[base] = QJsonObject{
      {QStringLiteral("word"), base},
      {QStringLiteral("entries"),
       QJsonArray{QJsonObject{{QStringLiteral("partOfSpeech"), QStringLiteral("verb")},
                              {QStringLiteral("pronunciations"),
                               QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("/ˈɹɪvə/")}}}},
                              {QStringLiteral("senses"),
                               QJsonArray{QJsonObject{{QStringLiteral("definition"),
                                                       QStringLiteral("A large stream of water.")}},
                                          QJsonObject{{QStringLiteral("definition"),
                                                       QStringLiteral("Any large flow of a liquid.")}}}}}}}};
  fake.dictionary().extracts[QStringLiteral("zh")][zhKeys.first()] =
      QStringLiteral("== 汉语 ==\n=== 名词 ===\n拼音：wù\n1. 接近地面的水汽凝结成的小水滴。\n");
  // One row per script. The word is the heading expected on the card, and the source line is
  // expected in the interface language of that row.
  struct Case {
    const char *name;
    AppLang ui;
    QPoint at;
    QStringList keys;
    QString word, source;
  } cases[] = {
      {"Korean", AppLang::ko, koAt, koKeys, koKeys.first(),
       QStringLiteral("출처: 한국어 위키낱말사전 (CC BY-SA)")},
      {"English", AppLang::en, enAt, enKeys, base, QStringLiteral("Source: English Wiktionary (CC BY-SA)")},
      {"Chinese", AppLang::zh, zhAt, zhKeys, zhKeys.first(),
       QStringLiteral("来源：中文维基词典（CC BY-SA）")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the panel opens, and left alone until the checks are done, so that tr() below
    // gives the title in the same language as the panel.
    setAppLang(c.ui);
    HighlightEditorPanel *panel = rightClick(view, c.at);
    ASSERT_TRUE(panel);
    EXPECT_EQ(textOf(panel, "highlightEditorTitle"), parvel::tr(QStringLiteral("사전")));
    EXPECT_FALSE(part(panel, "highlightSave"));
    EXPECT_FALSE(part(panel, "highlightMemo"));
    ASSERT_TRUE(part(panel, "highlightClose"));
    waitForCard(panel);
    EXPECT_EQ(textOf(panel, "dictionaryWord"), c.word);
    EXPECT_EQ(textOf(panel, "dictionarySource"), c.source);
    click(panel, "highlightClose");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  }
  setAppLang(AppLang::ko);
  EXPECT_TRUE(store.highlights(b.hash).isEmpty()); // closing stores nothing

  // A silent service: the card waits with the word; closing drops the answer.
  const QString path = FakeService::wiktionaryPath(QStringLiteral("ko"));
  // The fault is limited to one request on the Korean edition's path. It never gets an answer,
  // which holds the card in its loading state long enough to be checked.
  fake.addFault({.method = "GET", .path = path, .times = 1, .hang = true});
  HighlightEditorPanel *panel = nullptr;
  // The cache already knows the first line's word; the second episode's is new.
  const qint64 far = text.indexOf(QStringLiteral("빗방울"));
  ASSERT_GT(far, 0);
  // Points can only be worked out for lines on screen. Placing the word a quarter of the way down
  // leaves room below for the next two lines, which are used further on, and the view must be
  // still before positions are measured.
  view->position()->jumpToOffset(far, 0.25, false);
  waitStill(view);
  const qint64 line = view->model()->index().lineForOffset(far);
  const auto [newAt, newKeys] = wordOnLine(view, text, line);
  panel = rightClick(view, newAt);
  ASSERT_TRUE(panel);
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown(panel, "dictionaryLoading"); }, 3000));
  EXPECT_EQ(textOf(panel, "dictionaryLoadingText"),
            QStringLiteral("\"") + newKeys.first() + QStringLiteral("\" 찾는 중…"));
  click(panel, "highlightClose");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));

  // A malformed answer is an error, shown as not found.
  fake.clearFaults();
  // The transfer itself succeeds with status 200 and valid JSON; only the shape is wrong, since
  // "query" is a number. This exercises the parsing rather than the connection.
  fake.addFault({.method = "GET", .path = path, .times = -1, .status = 200, .rawBody = "{\"query\": 5}"});
  const auto [badAt, badKeys] = wordOnLine(view, text, line + 1);
  Q_UNUSED(badKeys);
  panel = rightClick(view, badAt);
  ASSERT_TRUE(panel);
  waitForCard(panel);
  EXPECT_EQ(textOf(panel, "dictionaryMessage"), QStringLiteral("사전에서 찾지 못했습니다"));
  EXPECT_FALSE(part(panel, "dictionaryResult"));
  click(panel, "highlightClose");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));

  // With the dictionary switched off: no card and no request.
  setSettings({.longPressHighlight = true, .longPressDictionary = false});
  // Earlier panels have made requests, so the record is emptied to leave only what this panel
  // might ask.
  fake.clearRequests();
  panel = rightClick(view, pointOnLine(view, line + 2, 0.3));
  ASSERT_TRUE(panel);
  EXPECT_EQ(textOf(panel, "highlightEditorTitle"), QStringLiteral("하이라이트 추가"));
  // A look-up starts, if at all, as the editor is made (or from what that
  // queued), and shows loading until it is answered: none is under way, so
  // none was asked.
  ASSERT_TRUE(test::drainQueue());
  EXPECT_FALSE(panel->dictLoading());
  EXPECT_FALSE(part(panel, "dictionaryLoading"));
  EXPECT_FALSE(part(panel, "dictionaryMessage"));
  EXPECT_FALSE(part(panel, "dictionaryResult"));
  EXPECT_TRUE(fake.dictionaryAsks().isEmpty());
}

TEST_F(HighlightEditorTest, ScreenshotsOfTheCardLightAndDarkInKoreanAndEnglish) {
  const QString text = bookText();
  const Book b = storeBook(text);
  ReaderView *view = open(b);
  const auto [koAt, koKeys] = wordOnLine(view, text, 0);
  const auto [enAt, enKeys] = wordOnLine(view, text, 1);
  fake.dictionary().extracts[QStringLiteral("ko")][koKeys.first()] = kKoreanExtract;
  // The page says "Rivers" and the answer is filed under "river". This makes sure that the probe
  // landed on that word and that its candidates include the base form.
  ASSERT_TRUE(enKeys.contains(QStringLiteral("river"))) << enKeys.join(u',').toStdString();
  fake.dictionary().extracts[QStringLiteral("en")][QStringLiteral("river")] = QStringLiteral(
      "== English ==\n=== Noun ===\nriver (plural rivers)\nPronunciation: /ˈɹɪvə/\n"
      "1. A large and often winding stream which drains a land mass, carrying water down from higher "
      "areas to a lower point.\n2. Any large flow of a liquid in a single body.\n");
  // Two themes times two languages make four pictures, each named after its pair. The Korean
  // interface shows the Korean word and the English one the English word.
  for (const bool dark : {false, true})
    for (const AppLang ui : {AppLang::ko, AppLang::en}) {
      SCOPED_TRACE(dark ? "dark" : "light");
      setTheme(dark ? ReaderThemeKind::dark : ReaderThemeKind::light);
      setAppLang(ui);
      HighlightEditorPanel *panel = rightClick(view, ui == AppLang::ko ? koAt : enAt);
      ASSERT_TRUE(panel);
      waitForCard(panel);
      ASSERT_TRUE(shown(panel, "dictionaryResult"));
      // All of the card is in view.
      QWidget *card = part(panel, "dictionaryResult");
      // Two conditions: the card's rectangle lies inside the window, and its visible region is as
      // tall as the card. The second catches a card that is cut off by a parent, which the
      // rectangle alone would not show.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            const QRect inWindow(card->mapTo(&window, QPoint(0, 0)), card->size());
            return window.rect().contains(inWindow) &&
                   card->visibleRegion().boundingRect().height() == card->height();
          },
          3000));
      ASSERT_TRUE(test::drainQueue());
      saveShot(QStringLiteral("highlight_editor_card_%1_%2")
                   .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), appLangCode(ui)));
      closeSheets();
    }
}

// The application's own dictionary service, pointed at a loopback peer by
// the environment: a dictionary that cannot be reached says so on the card,
// and the same word asked again once the dictionary answers is found (the
// failure was not remembered as a miss).
struct DictionaryByEnvironmentTest : HighlightEditorTest {
  // With no override, the application's own provider makes the service, so the addresses have to
  // come from the environment.
  std::vector<ProviderOverride> moreOverrides() override { return {}; }
  void SetUp() override {
    // Set before the base SetUp(), so that the variables are there for whatever it creates. The
    // fake is already running, being a member.
    qputenv("PARVEL_WIKTIONARY_URL", fake.wiktionaryAddress().toUtf8());
    qputenv("PARVEL_FREE_DICTIONARY_URL", fake.baseUrl().toUtf8());
    HighlightEditorTest::SetUp();
  }
  void TearDown() override {
    HighlightEditorTest::TearDown();
    // Environment variables belong to the whole process and would reach later tests, so they are
    // removed once the base has been torn down.
    qunsetenv("PARVEL_WIKTIONARY_URL");
    qunsetenv("PARVEL_FREE_DICTIONARY_URL");
  }
};

TEST_F(DictionaryByEnvironmentTest, AnUnreachableDictionarySaysSoAndIsAskedAgainLater) {
  const QString text = bookText();
  const Book b = storeBook(text);
  ReaderView *view = open(b);
  struct Look {
    bool dark;
    AppLang ui;
    qint64 line;
    QString edition; // the first one asked: the native language's
    QString message;
  };
  for (const Look &look :
       {Look{false, AppLang::ko, 0, QStringLiteral("ko"), QStringLiteral("사전에 연결하지 못했습니다")},
        Look{true, AppLang::en, 1, QStringLiteral("en"), QStringLiteral("Couldn't reach the dictionary")}}) {
    SCOPED_TRACE(appLangCode(look.ui).toStdString());
    setTheme(look.dark ? ReaderThemeKind::dark : ReaderThemeKind::light);
    setAppLang(look.ui);
    const auto [at, keys] = wordOnLine(view, text, look.line);
    // The answer is filed before the fault is added, so the dropped connection is all that keeps
    // the word from being found.
    fake.dictionary().extracts[look.edition][keys.first()] =
        QStringLiteral("== %1 ==\n=== Noun ===\n1. A word of the test.\n").arg(keys.first());
    fake.clearRequests();
    // Only the edition asked first is cut off. A request to another edition would get through and
    // show up in the check of the asks below.
    fake.addFault(
        {.method = "GET", .path = FakeService::wiktionaryPath(look.edition), .times = -1, .drop = true});
    HighlightEditorPanel *panel = rightClick(view, at);
    ASSERT_TRUE(panel);
    waitForCard(panel);
    EXPECT_EQ(textOf(panel, "dictionaryMessage"), look.message);
    EXPECT_FALSE(part(panel, "dictionaryResult"));
    // The look-up went to the peer the environment named, and stopped there.
    ASSERT_FALSE(fake.dictionaryAsks().isEmpty());
    // Each ask is recorded as edition, colon and key. All of them must match the first edition and
    // first key: a failed connection ends the look-up instead of moving on to other candidates or
    // editions.
    for (const QString &ask : fake.dictionaryAsks())
      EXPECT_EQ(ask, look.edition + u':' + keys.first());
    saveShot(QStringLiteral("dictionary_unreachable_%1_%2")
                 .arg(look.dark ? QStringLiteral("dark") : QStringLiteral("light"), appLangCode(look.ui)));
    closeSheets();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));

    // Answering again: the same word is asked again, and found.
    fake.clearFaults();
    panel = rightClick(view, at);
    ASSERT_TRUE(panel);
    waitForCard(panel);
    ASSERT_TRUE(shown(panel, "dictionaryResult"));
    EXPECT_EQ(textOf(panel, "dictionaryWord"), keys.first());
    closeSheets();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 3000));
  }
  // The last round leaves the interface in English and the theme dark, so both are put back.
  setAppLang(AppLang::ko);
  setTheme(ReaderThemeKind::light);
}

} // namespace
