// The look of the shell: one icon set drawn from the bundled font, one CJK
// font per script, sizes in logical pixels; screenshots of each bar and of
// Korean and Chinese text, light and dark, in the artifacts folder.
#include "presentation/library_screen/home_fixture.h"

#include "application/async/spawn.h"
#include "application/settings/reader_settings_notifier.h"
#include "presentation/account/account_screen.h"
#include "presentation/account/sign_in_screen.h"
#include "presentation/reader/reader_bars.h"
#include "presentation/reader/reader_chrome.h"
#include "presentation/reader/reader_view.h"
#include "presentation/reader/tts_panel.h"
#include "presentation/ui/cjk_fonts.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/icons.h"
#include "support/screenshot.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QImage>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>

namespace parvel::home_test {
namespace {

// mkpath also succeeds when the folder is already there, so callers can ask for the path each
// time.
QString artifacts() {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/artifacts");
  QDir().mkpath(out);
  return out;
}

// A queue that does not drain is noted as a failure without ending the test, so the picture is
// still taken.
void shoot(QWidget *w, const QString &name) {
  EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
  parvel::test::savedShot(w, artifacts() + QStringLiteral("/look_") + name + QStringLiteral(".png"));
}

// The colours an icon is drawn in, counted over its opaque pixels.
QHash<QRgb, int> inkOf(const QIcon &icon, int size = 24) {
  QHash<QRgb, int> ink;
  // Smoothed edge pixels have an alpha below 255 and are left out of the count, so a glyph drawn
  // in one colour gives one entry. An icon without an opaque pixel gives an empty hash.
  const QImage img = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) == 255)
        ++ink[img.pixel(x, y) | 0xFF000000];
  return ink;
}

// Picks the colour with the highest count. An icon without an opaque pixel gives 0, which is fully
// transparent and so equals none of the opaque colours the tests compare it with.
QRgb mainInk(const QIcon &icon) {
  const QHash<QRgb, int> ink = inkOf(icon);
  QRgb best = 0;
  int most = 0;
  for (auto it = ink.begin(); it != ink.end(); ++it)
    if (it.value() > most) {
      most = it.value();
      best = it.key();
    }
  return best;
}

// The families that drew a text, one per glyph run.
QSet<QString> familiesDrawing(const QString &text, const QFont &font) {
  // Glyph runs exist only for text that has been laid out, so the empty loop below creates lines
  // until the text is used up. Where the font lacks a character Qt falls back to another font,
  // whose run then adds a second family to the set.
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (layout.createLine().isValid()) {
  }
  layout.endLayout();
  QSet<QString> families;
  for (const QGlyphRun &run : layout.glyphRuns())
    families.insert(run.rawFont().familyName());
  return families;
}

// The two Chinese samples are one sentence in both scripts, so what sets them apart is the form of
// the characters and not the content.
const QString kSimplified =
    QStringLiteral("他说这个国家的人们都会来。我们还没有见过这样的事，门开了，风进来了。");
const QString kTraditional =
    QStringLiteral("他說這個國家的人們都會來。我們還沒有見過這樣的事，門開了，風進來了。");
// Hangul and Chinese characters in one line: a single family has to draw both.
const QString kKorean = QStringLiteral("아침 안개가 강물 위로 천천히 흩어지고 있었다. 大韓民國의 봄.");

// The reader tests call start() first, then save a text with storeText() and open the same text
// with openReader(). setTheme() changes the theme of a reader that is already open.
class Look : public HomeFixture {
protected:
  // The colour scheme and the UI font belong to the whole application and would outlive the test,
  // so they are put back to light and Korean for the next one.
  void TearDown() override {
    HomeFixture::TearDown();
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    applyUiFont(AppLang::ko);
  }
  // Writes the text to a file and puts a book that points at it into the store. The title is the
  // file's name without its suffix, so 강.txt becomes 강. The hash is taken over the normalized
  // text, while charCount counts the UTF-16 units of the text as given.
  Book storeText(const QString &text, const QString &name) {
    const QString path = writeFile(name, text.toUtf8());
    Book b;
    b.hash = contentHash(normalizeText(text));
    b.title = QFileInfo(path).completeBaseName();
    b.localPath = path;
    b.encoding = QStringLiteral("utf-8");
    b.charCount = text.size();
    b.updatedAt = Instant::now();
    b.type = BookKind::text;
    store.putBook(b);
    return b;
  }
  // The screen gets its bytes from the text argument, not from the book's file, so pass the text
  // that storeText() was given. A timeout is noted but does not end the test, and callers assert
  // that the view is not null.
  ReaderView *openReader(const Book &b, const QString &text) {
    auto *screen =
        new ReaderScreen(*container, b, ReaderText{openTextBytes(text.toUtf8()), {}, {}}, std::nullopt, true);
    // The push finishes when the page is closed, so it is spawned; waiting for it here would hold
    // up the test with the page still open.
    spawn(nav->push<FolderNeighbor>(screen));
    EXPECT_TRUE(test::waitUntil([&] { return screen->stage() == ReaderScreen::Stage::Reading; }, 10s));
    return screen->view();
  }
  // The theme is the one field set in the change, which is applied to the settings as they stand.
  // An open reader is told through the provider, so callers drain the queue before they look at
  // its colours.
  void setTheme(ReaderThemeKind kind) {
    container->read(readerSettingsProvider).update([kind](const ReaderSettings &s) {
      ReaderSettingsChange c;
      c.theme = kind;
      return s.copyWith(c);
    });
  }
};

TEST(Icons, EveryGlyphIsInTheBundledIconFont) {
  QFile font(QStringLiteral(":/icons/MaterialIcons-Regular.ttf"));
  ASSERT_TRUE(font.open(QIODevice::ReadOnly));
  // A raw font looks into this one file and has no fallback, so another installed font cannot hide
  // a glyph that the bundled file lacks.
  const QRawFont raw(font.readAll(), 24);
  ASSERT_TRUE(raw.isValid());
  // An icon's value is its character in the font, and the cast below needs it to fit into one
  // UTF-16 unit.
  for (Icon glyph : allIcons())
    EXPECT_TRUE(raw.supportsCharacter(QChar(char16_t(glyph)))) << std::hex << int(glyph);
  ASSERT_FALSE(iconFontFamily().isEmpty());
  // QFontInfo tells which font was really matched, where the QFont would just repeat the family it
  // was asked for.
  EXPECT_EQ(QFontInfo(iconFont(24)).family(), iconFontFamily());
  // A glyph is drawn in the colour asked for, and two glyphs differ.
  const QIcon red = icon(Icon::settings, QColor(0xD3, 0x2F, 0x2F));
  EXPECT_EQ(mainInk(red), qRgb(0xD3, 0x2F, 0x2F));
  EXPECT_NE(red.pixmap(24, 24).toImage(),
            icon(Icon::insights, QColor(0xD3, 0x2F, 0x2F)).pixmap(24, 24).toImage());
  // Disabled is the same glyph, faded.
  const QImage off =
      red.pixmap(QSize(24, 24), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  // The highest alpha is that of the glyph's solid parts. The bounds let through 61 to 139 of 255,
  // about a quarter to just over half: still visible, yet clearly fainter than a glyph at full
  // strength.
  int maxAlpha = 0;
  for (int y = 0; y < off.height(); ++y)
    for (int x = 0; x < off.width(); ++x)
      maxAlpha = std::max(maxAlpha, qAlpha(off.pixel(x, y)));
  EXPECT_GT(maxAlpha, 60);
  EXPECT_LT(maxAlpha, 140);
}

// Emoji and symbol characters render as empty boxes where no font has them,
// and the style's standard pixmaps are a document, a folder and the Qt logo
// (its clear button is one too, and its PNG loads every image plugin).
TEST(Icons, NoEmojiSymbolsOrStyleIconsInThePresentationSources) {
  // The sources are found from the test data folder, two levels up and then down into
  // src/presentation. If there is no such folder, the assertion below ends the test before it can
  // pass on an empty scan.
  const QString src =
      QFileInfo(qEnvironmentVariable("PARVEL_TEST_DATA") + QStringLiteral("/../../src/presentation"))
          .absoluteFilePath();
  ASSERT_TRUE(QFileInfo(src).isDir()) << src.toStdString();
  // Pictographs, dingbats, arrows and technical symbols, written out or escaped.
  const QRegularExpression symbol(QStringLiteral(
      "[\\x{2190}-\\x{21FF}\\x{2300}-\\x{23FF}\\x{25A0}-\\x{27BF}\\x{2900}-\\x{2BFF}\\x{1F000}-\\x{1FAFF}]|"
      "\\\\u2[13-7][0-9A-Fa-f]{2}|\\\\U0001F|standardIcon\\(|setClearButtonEnabled|QIcon::fromTheme|"
      "setArrowType"));
  int files = 0;
  QDirIterator it(src, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ++files;
    int line = 0;
    for (const QString &text : QString::fromUtf8(f.readAll()).split(u'\n')) {
      ++line;
      // Arrows inside Korean sentences and comments are words, not icons.
      QString outsideTexts = text.trimmed().startsWith(u"//") ? QString() : text;
      // Removes quoted strings that hold a Hangul syllable, and everything from // on. An arrow in
      // "→ 다음" is dropped with its string, while "→" alone stays and is reported. Each line is
      // taken by itself, so a string is judged by the part between quotes on that line.
      outsideTexts.remove(QRegularExpression(QStringLiteral("\"[^\"]*[\\x{AC00}-\\x{D7A3}][^\"]*\"|//.*$")));
      const auto m = symbol.match(outsideTexts);
      EXPECT_FALSE(m.hasMatch()) << it.filePath().toStdString() << ":" << line << ": "
                                 << m.captured().toStdString();
    }
  }
  // A walk that found few files would pass with next to nothing checked, so the count has to show
  // that the tree was read.
  EXPECT_GT(files, 50);
}

TEST_F(Look, TheHomeBarDrawsItsIconsInTheThemeTextColourLightAndDark) {
  start();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The home screen was built once, before the loop, so its icons have to follow a scheme that
    // is set while the bar exists.
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    QSet<QByteArray> looks;
    for (const char *name : {"syncButton", "statsButton", "accountButton", "settingsButton"}) {
      auto *b = home->findChild<QToolButton *>(QString::fromLatin1(name));
      ASSERT_NE(b, nullptr) << name;
      ASSERT_FALSE(b->icon().isNull()) << name;
      EXPECT_EQ(mainInk(b->icon()), currentColorScheme().onSurface.rgb()) << name;
      const QImage img = b->icon().pixmap(24, 24).toImage();
      // The set keeps one copy of equal pictures, so two buttons with the same glyph would leave
      // fewer than four entries. The bytes are copied, because the image ends with this turn of
      // the loop.
      looks.insert(QByteArray(reinterpret_cast<const char *>(img.constBits()), img.sizeInBytes()));
    }
    EXPECT_EQ(looks.size(), 4) << "four different glyphs";
    shoot(&window, dark ? QStringLiteral("home_dark") : QStringLiteral("home_light"));
  }
}

TEST_F(Look, TheReaderBarsAndMiniControlsUseTheIconSetInEveryTheme) {
  start();
  const Book b = storeText(serialText(3), QStringLiteral("강.txt"));
  ReaderView *view = openReader(b, serialText(3));
  ASSERT_NE(view, nullptr);
  view->chrome()->setVisible(true);
  for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark}) {
    setTheme(kind);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    // The reader's bars take their colour from the reader's theme. The application's colour scheme
    // stays as it is through this loop and would give the wrong value to compare with.
    const QColor fg = QColor::fromRgba(readerThemeColors(kind).foreground);
    for (QToolButton *b : {view->bars()->topBar()->backButton(), view->bars()->topBar()->bookmarkButton(),
                           view->bars()->topBar()->menuButton()})
      EXPECT_EQ(mainInk(b->icon()), fg.rgb()) << b->objectName().toStdString();
    for (const ReaderCommand c :
         {ReaderCommand::toc, ReaderCommand::bookmarks, ReaderCommand::search, ReaderCommand::pageJump,
          ReaderCommand::tts, ReaderCommand::textSettings, ReaderCommand::behaviorSettings})
      EXPECT_EQ(mainInk(view->bars()->bottomBar()->commandButton(c)->icon()), fg.rgb()) << int(c);
    shoot(&window, QStringLiteral("reader_bars_") + readerThemeName(kind));
  }
  // The mini controls of speech: play or pause, stop, the full menu, close.
  ReaderMiniControls mini(readerThemeColors(ReaderThemeKind::dark));
  mini.setColors(readerThemeColors(ReaderThemeKind::dark));
  mini.setState(true, true, true);
  mini.resize(mini.sizeHint());
  mini.show();
  for (QToolButton *b : {mini.playPauseButton(), mini.stopButton(), mini.fullMenuButton()})
    EXPECT_FALSE(inkOf(b->icon()).isEmpty());
  EXPECT_NE(mini.playPauseButton()->icon().pixmap(24, 24).toImage(),
            icon(Icon::playArrow, QColor::fromRgba(readerThemeColors(ReaderThemeKind::dark).foreground))
                .pixmap(24, 24)
                .toImage())
      << "playing shows pause";
  shoot(&mini, QStringLiteral("reader_mini_dark"));
}

TEST_F(Look, TheSpeechPanelsTransportButtonsAreIconsNotEmoji) {
  start();
  for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark}) {
    setTheme(kind);
    auto *panel = new TtsPanel(*container, TtsPanelArgs{});
    panel->resize(480, panel->sizeHint().height());
    // The panel is created without a parent whose background could show through. It gets the
    // theme's surface as its window colour and fills itself with it, so that the screenshot shows
    // the icons on the background of their theme.
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(readerThemeColors(kind).surface));
    panel->setPalette(pal);
    panel->setAutoFillBackground(true);
    panel->show();
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    for (QToolButton *b : panel->findChildren<QToolButton *>()) {
      if (b->icon().isNull())
        continue;
      // A button with an icon may also carry a text, but no character from U+2300 to U+27BF, the
      // range where the play and pause symbols lie.
      EXPECT_TRUE(b->text().isEmpty() ||
                  !b->text().contains(QRegularExpression(QStringLiteral("[\\x{2300}-\\x{27BF}]"))));
    }
    EXPECT_FALSE(inkOf(panel->playButton()->icon()).isEmpty());
    // The play button's glyph is white in both themes, unlike that of the previous button, which
    // takes the theme's foreground.
    EXPECT_EQ(mainInk(panel->playButton()->icon()), qRgb(255, 255, 255));
    EXPECT_EQ(mainInk(panel->previousButton()->icon()),
              QColor::fromRgba(readerThemeColors(kind).foreground).rgb());
    shoot(panel, QStringLiteral("speech_panel_") + readerThemeName(kind));
    // No parent owns the panel, so it is deleted here before the next theme builds its own.
    delete panel;
  }
}

TEST_F(Look, AccountRowsAndTheLocalModeCloudAreWholeIcons) {
  // Set before start(), so local mode is already in force when the screens are built.
  store.setLocalMode(true);
  start();
  for (const bool dark : {false, true}) {
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    auto *account = new AccountScreen(*container);
    spawn(nav->push<int>(account));
    // The local-only view may appear some time after the push, so the test waits for it before it
    // looks for the icon and the rows.
    ASSERT_TRUE(
        test::waitUntil([&] { return account->findChild<QWidget *>(QStringLiteral("localOnlyView")); }, 10s));
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    auto *cloud = account->findChild<IconLabel *>(QStringLiteral("localOnlyIcon"));
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->glyph(), Icon::cloudOff);
    EXPECT_GE(cloud->width(), 48);
    EXPECT_GE(cloud->height(), 48) << "not clipped";
    const QList<ListRow *> rows = account->findChildren<ListRow *>();
    ASSERT_FALSE(rows.isEmpty());
    for (ListRow *row : rows) {
      for (QLabel *l : row->findChildren<QLabel *>()) {
        // Key rows show key names ("←" is the arrow key's name) and sentences
        // may hold an arrow: only a label that is nothing but a symbol is an icon.
        if (l->objectName().startsWith(u"keyLabel_"))
          continue;
        EXPECT_FALSE(l->text().contains(
            QRegularExpression(QStringLiteral("^\\s*[\\x{2190}-\\x{2BFF}\\x{1F000}-\\x{1FAFF}]\\s*$"))))
            << row->objectName().toStdString();
      }
    }
    EXPECT_EQ(account->findChild<ListRow *>(QStringLiteral("languageRow"))->findChild<IconLabel *>()->glyph(),
              Icon::language);
    shoot(&window, dark ? QStringLiteral("account_local_dark") : QStringLiteral("account_local_light"));
    // Closes this turn's page, so that the page for the next scheme is not stacked on top of it.
    nav->maybePop();
    EXPECT_TRUE(parvel::test::drainQueue(2)); // the closed pages' pushes have resumed
  }
}

// The Parts' type sizes are logical pixels: 28 for the name, 12 for the
// local-only button, which must come out smaller than the other buttons.
TEST_F(Look, TheSignInScreensSizesAreLogicalPixels) {
  // This test does not call start(). It builds its own container, with the local store and the
  // sync service replaced, and puts the sign-in screen at the root of the navigator.
  container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
      localStoreProvider.overrideWithValue(&store), syncServiceProvider.overrideWithValue(sync)});
  for (const bool dark : {false, true}) {
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    auto *screen = new SignInScreen(*container);
    nav->setRoot(screen);
    EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
    auto *name = screen->findChild<QLabel *>(QStringLiteral("productName"));
    auto *local = screen->findChild<QPushButton *>(QStringLiteral("localOnlyButton"));
    auto *email = screen->findChild<QPushButton *>(QStringLiteral("emailSignInButton"));
    ASSERT_TRUE(name && local && email);
    // The font's own pixelSize() is the size asked for and is -1 when the size was set in points;
    // QFontInfo gives the size really used. Checking both catches a size given in the wrong unit
    // as well as one that was not honoured.
    EXPECT_EQ(name->font().pixelSize(), 28);
    EXPECT_EQ(QFontInfo(name->font()).pixelSize(), 28);
    EXPECT_EQ(local->font().pixelSize(), 12);
    EXPECT_EQ(QFontInfo(local->font()).pixelSize(), 12) << "not 12 points (16 pixels)";
    EXPECT_LE(QFontInfo(local->font()).pixelSize(), QFontInfo(email->font()).pixelSize());
    EXPECT_LE(local->sizeHint().height(), email->sizeHint().height());
    shoot(&window, dark ? QStringLiteral("sign_in_dark") : QStringLiteral("sign_in_light"));
  }
}

TEST_F(Look, TheUiFontFollowsTheLanguageOneFamilyPerScript) {
  // English has no family of its own here and shares the Korean one.
  const struct {
    AppLang lang;
    const char *family;
  } cases[] = {{AppLang::ko, "Noto Sans CJK KR"},
               {AppLang::en, "Noto Sans CJK KR"},
               {AppLang::ja, "Noto Sans CJK JP"},
               {AppLang::zh, "Noto Sans CJK SC"}};
  for (const auto &c : cases) {
    applyUiFont(c.lang);
    // The family is read through QFontInfo, since a font that is not installed would keep its name
    // in the QFont while another one draws the text.
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), QString::fromLatin1(c.family)) << int(c.lang);
  }
  // Installed, not a fallback: each family exists in the font database.
  for (const CjkScript s :
       {CjkScript::korean, CjkScript::japanese, CjkScript::simplifiedChinese, CjkScript::traditionalChinese})
    EXPECT_TRUE(QFontDatabase::hasFamily(cjkFamily(s))) << cjkFamily(s).toStdString();
  // A Chinese line in the UI font of Chinese is drawn by one family.
  applyUiFont(AppLang::zh);
  EXPECT_EQ(familiesDrawing(kSimplified, QApplication::font()),
            QSet<QString>{QStringLiteral("Noto Sans CJK SC")});
}

TEST_F(Look, TheReaderDrawsEachBookInTheFamilyOfItsScriptWithOneFamilyPerLine) {
  start();
  const struct {
    const char *name;
    QString text;
    const char *family;
  } cases[] = {{"korean", kKorean, "Noto Sans CJK KR"},
               {"simplified", kSimplified, "Noto Sans CJK SC"},
               {"traditional", kTraditional, "Noto Sans CJK TC"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QString text;
    // Forty copies of one sample make a book written in a single script.
    for (int i = 0; i < 40; ++i)
      text += c.text + u'\n';
    const Book b = storeText(text, QString::fromLatin1(c.name) + QStringLiteral(".txt"));
    ReaderView *view = openReader(b, text);
    ASSERT_NE(view, nullptr);
    // storeText() notes no script or language in the book, so the reader has to settle on the
    // family by itself.
    EXPECT_EQ(view->textFamily(), QString::fromLatin1(c.family));
    QFont font(view->textFamily());
    font.setPixelSize(17);
    // One line is laid out in the family the reader chose. If that family lacked a character, a
    // fallback would join the set and the comparison with a set of one would fail.
    EXPECT_EQ(familiesDrawing(c.text, font), QSet<QString>{QString::fromLatin1(c.family)});
    for (const ReaderThemeKind kind : {ReaderThemeKind::light, ReaderThemeKind::dark}) {
      setTheme(kind);
      EXPECT_TRUE(parvel::test::drainQueue(2)); // layout and paint requests have run
      shoot(&window, QStringLiteral("text_") + QString::fromLatin1(c.name) + u'_' + readerThemeName(kind));
    }
    // The theme is kept in the container's settings and not in the view, so without this the next
    // book would open in the dark theme left by the loop.
    setTheme(ReaderThemeKind::light);
    nav->popToRoot();
    EXPECT_TRUE(parvel::test::drainQueue(2)); // the closed pages' pushes have resumed
  }
}

} // namespace
} // namespace parvel::home_test
