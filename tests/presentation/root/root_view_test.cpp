/*
 * Starts the root widget on a LocalStore in a temporary folder and checks which first screen it
 * reaches for a given sign-in state and stored language. The fixture passes the store and the
 * incoming-file queue to a ProviderContainer by pointer and builds App on that container. Screens
 * change later than the call that causes it, so the tests wait for a state instead of reading it
 * at once. Language, colour scheme and style are shared by the whole process and are put back
 * after use.
 */
#include "application/async/completer.h"
#include "application/providers/app_providers.h"
#include "application/shell/incoming_file_opens.h"
#include "data/local/store/local_store.h"
#include "data/remote/api_client.h"
#include "data/remote/auth_service.h"
#include "presentation/root/app_root.h"
#include "presentation/root/language_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/navigator.h"
#include "support/async_wait.h"
#include "support/memory_secret_store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QMainWindow>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using Screen = App::FirstScreen;

// The fixture holds one, so the language in force comes back after each test, also when an ASSERT
// left it early.
class LangGuard {
public:
  LangGuard() : saved_(appLang()) {}
  ~LangGuard() { applyUiLanguage(saved_); }

private:
  AppLang saved_;
};

// The parameter is copied into the coroutine's frame and lives there while it is suspended; the
// test completes its own copy, which wakes this one.
QCoro::Task<bool> answerLater(Completer<bool> done) {
  co_return co_await done.wait();
}
// The co_return that is never reached makes this a coroutine, so the exception is kept in the Task
// and thrown to whoever awaits it, not at the call.
QCoro::Task<bool> fail() {
  throw AppError(QStringLiteral("credential storage locked"));
  co_return false;
}

struct RootFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    store.init(dir.path());
  }
  // The app was built on the container, so it goes first. Loops call this between cases; the later
  // call by GoogleTest then finds null pointers and does nothing.
  void TearDown() override {
    app.reset();
    container.reset();
  }
  // A second start needs TearDown before it: the assignment to container would destroy the old one
  // while the old app still stands on it.
  void start(std::vector<ProviderOverride> extra = {}) {
    std::vector<ProviderOverride> o = {localStoreProvider.overrideWithValue(&store),
                                       windowTrayProvider.overrideWithValue(nullptr),
                                       incomingFilesProvider.overrideWithValue(&incoming)};
    for (auto &e : extra)
      o.push_back(std::move(e));
    container = std::make_unique<ProviderContainer>(std::move(o));
    app = std::make_unique<App>(*container);
    app->resize(800, 600);
    app->show();
  }
  ProviderOverride signedIn(bool value) {
    // The value goes to the inner lambda as a parameter, not a capture: a coroutine copies its
    // parameters into its frame, but captures stay in the lambda object, which may be gone first.
    return signedInProvider.overrideWith([value](ProviderRef) -> QCoro::Task<bool> {
      return [](bool v) -> QCoro::Task<bool> { co_return v; }(value);
    });
  }
  void chooseLanguage(const char *code) { store.saveSettings("lang", QJsonObject{{"code", code}}); }
  bool settlesOn(Screen s) {
    return test::waitUntil([&] { return app->firstScreen() == s; }, std::chrono::seconds(5));
  }
  // Null when the page on top is of another kind, so row() may be called only while a language
  // screen is on top.
  LanguageScreen *languageScreen() const { return qobject_cast<LanguageScreen *>(app->navigator()->top()); }
  LanguageRow *row(AppLang lang) const {
    for (LanguageRow *r : languageScreen()->rows())
      if (r->lang() == lang)
        return r;
    return nullptr;
  }

  LangGuard guard;
  QTemporaryDir dir;
  LocalStore store;
  IncomingFileOpens incoming;
  std::unique_ptr<ProviderContainer> container;
  std::unique_ptr<App> app;
};

using RootView = RootFixture;

TEST_F(RootView, SpinnerUntilTheSignInStateIsKnown) {
  Completer<bool> done;
  start({signedInProvider.overrideWith([done](ProviderRef) { return answerLater(done); })});
  EXPECT_EQ(app->firstScreen(), Screen::spinner);
  done.complete(true);
  EXPECT_TRUE(settlesOn(Screen::language)); // no language confirmed yet
  EXPECT_TRUE(languageScreen()->firstRun());
}

TEST_F(RootView, TheWindowTitleIsTheProductsAfterTheOpenBooksTitle) {
  chooseLanguage("ko");
  QMainWindow window;
  std::vector<ProviderOverride> o = {localStoreProvider.overrideWithValue(&store),
                                     windowTrayProvider.overrideWithValue(nullptr),
                                     incomingFilesProvider.overrideWithValue(&incoming), signedIn(true)};
  container = std::make_unique<ProviderContainer>(std::move(o));
  auto *root = new App(*container, &window);
  window.setCentralWidget(root);
  window.show();
  ASSERT_TRUE(test::waitUntil([&] { return root->firstScreen() == Screen::home; }, std::chrono::seconds(5)));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Parvel"));

  // A page that shows a book names it; "[*]" in a title stays text.
  const struct {
    // Qt reads "[*]" in a window title as the place of the modified mark and a doubled "[*][*]" as
    // the plain text, so the title carries it twice.
    QString book, shown;
  } cases[] = {{QStringLiteral("어린 왕자"), QStringLiteral("어린 왕자 — Parvel")},
               {QStringLiteral("Notes [*] draft"), QStringLiteral("Notes [*][*] draft — Parvel")}};
  for (const auto &c : cases) {
    auto *page = new Page;
    page->setWindowTitle(c.book);
    auto pushed = root->navigator()->push<int>(page);
    EXPECT_EQ(window.windowTitle(), c.shown);
    page->pop();
    ASSERT_TRUE(test::waitUntil([&] { return root->navigator()->depth() == 1; }));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Parvel"));
  }
  // takeCentralWidget gives ownership back, so the App is deleted here while its window and
  // container still exist.
  delete window.takeCentralWidget();
}

TEST_F(RootView, FirstScreenFollowsSessionAndLanguage) {
  const struct {
    const char *name;
    bool signedIn;
    bool langChosen;
    Screen expected;
  } cases[] = {{"signed out", false, true, Screen::signIn},
               {"signed out, no language", false, false, Screen::signIn},
               {"signed in, no language", true, false, Screen::language},
               {"signed in, language chosen", true, true, Screen::home}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by the cases, so a case without a language writes an empty object over
    // what an earlier case left there.
    store.saveSettings("lang", c.langChosen ? QJsonObject{{"code", "en"}} : QJsonObject{});
    start({signedIn(c.signedIn)});
    EXPECT_TRUE(settlesOn(c.expected));
    TearDown();
  }
}

// A page built apart and given its parent afterwards is styled again, widget
// by widget, and the application's style sheet makes that costly at start-up:
// each first screen is built inside the navigator, so each widget is
// polished once.
TEST_F(RootView, EachFirstScreenIsBuiltInPlaceAndPolishedOnce) {
  struct Counting : QProxyStyle {
    Counting() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    QHash<const QWidget *, int> polished;
    // Only the first polish connects to destroyed, so a widget has one connection however often it
    // is polished. With the style as context, the connection ends with the style too.
    void polish(QWidget *w) override {
      // A widget gone (the spinner's) leaves no count to a new one at its address.
      if (++polished[w] == 1)
        QObject::connect(w, &QObject::destroyed, this, [this, w] { polished.remove(w); });
      QProxyStyle::polish(w);
    }
    using QProxyStyle::polish;
  };
  const struct {
    const char *name;
    bool signedIn;
    bool langChosen;
    Screen expected;
  } cases[] = {{"sign-in", false, true, Screen::signIn},
               {"language", true, false, Screen::language},
               {"home", true, true, Screen::home}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    store.saveSettings("lang", c.langChosen ? QJsonObject{{"code", "ko"}} : QJsonObject{});
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
    // A new style for each case starts from empty counts. The pointer is good until the next
    // setStyle, which deletes this one.
    auto *counting = new Counting;
    QApplication::setStyle(counting); // the application owns it; its style sheet stays
    start({signedIn(c.signedIn)});
    EXPECT_TRUE(settlesOn(c.expected));
    ASSERT_TRUE(test::drainQueue()); // the polish requests of the shown screen have run
    QStringList twice;
    // A widget given a style sheet of its own is polished again for it.
    for (QWidget *w : app->findChildren<QWidget *>())
      if (counting->polished.value(w) > 1 && w->styleSheet().isEmpty())
        twice << QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
    EXPECT_TRUE(twice.isEmpty()) << twice.size() << " polished again: " << twice.join(u"; ").toStdString();
    TearDown();
  }
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}

// A failed sign-in check counts as signed out. The language is stored, so a missing one can't
// decide the screen.
TEST_F(RootView, FailingSignInStateShowsTheSignInScreen) {
  chooseLanguage("ko");
  start({signedInProvider.overrideWith([](ProviderRef) { return fail(); })});
  EXPECT_TRUE(settlesOn(Screen::signIn));
}

TEST_F(RootView, RealSignInStateFromLocalModeAndStoredSession) {
  chooseLanguage("ko");
  auto secrets = std::make_shared<test::MemorySecretStore>();
  ApiClient api(*secrets);
  // Each container gets a new AuthService on the same ApiClient, so tokens saved between two
  // starts are seen by the next.
  auto auth = [&api](ProviderRef) { return std::make_shared<AuthService>(api); };

  start({authServiceProvider.overrideWith(auth)});
  EXPECT_TRUE(settlesOn(Screen::signIn)); // no refresh token, no local mode
  TearDown();

  store.setLocalMode(true);
  start({authServiceProvider.overrideWith(auth)});
  EXPECT_TRUE(settlesOn(Screen::home));
  TearDown();

  // With local mode off again, the home screen has to come from the saved tokens.
  store.setLocalMode(false);
  test::wait(api.saveTokens("access-token", "refresh-token"));
  start({authServiceProvider.overrideWith(auth)});
  EXPECT_TRUE(settlesOn(Screen::home));

  // Signing out elsewhere and invalidating brings the sign-in screen back.
  test::wait(api.clearTokens());
  container->invalidate(signedInProvider);
  EXPECT_TRUE(settlesOn(Screen::signIn));
}

TEST_F(RootView, FirstRunPreviewsAndTheStartButtonConfirms) {
  start({signedIn(true)});
  ASSERT_TRUE(settlesOn(Screen::language));
  const AppLang system = appLangFromDevice();
  ASSERT_TRUE(row(system)->isCurrent());
  // Only the difference counts, so the number of builds the start took doesn't matter.
  const int builds = app->builds();

  // A click previews: the app is rebuilt in Japanese while the setting stays unwritten. The
  // rebuild replaces the page, so row() and languageScreen() are asked again below instead of
  // being kept.
  row(AppLang::ja)->click();
  ASSERT_TRUE(test::waitUntil([&] { return app->builds() == builds + 1; }));
  EXPECT_EQ(app->firstScreen(), Screen::language);
  EXPECT_EQ(app->builtLang(), AppLang::ja);
  EXPECT_EQ(appLang(), AppLang::ja);
  EXPECT_TRUE(row(AppLang::ja)->isCurrent());
  // The row that lost the mark is the system language's; on a Japanese system that is the clicked
  // row, so Korean is checked instead.
  EXPECT_FALSE(row(system == AppLang::ja ? AppLang::ko : system)->isCurrent());
  EXPECT_FALSE(store.readSettings("lang").has_value());
  // The rebuilt page speaks the previewed language.
  EXPECT_EQ(languageScreen()->findChild<QPushButton *>("startButton")->text(), parvel::tr("시작하기"));

  languageScreen()->findChild<QPushButton *>("startButton")->click();
  EXPECT_TRUE(settlesOn(Screen::home));
  EXPECT_EQ(store.readSettings("lang"), (QJsonObject{{"code", "ja"}}));
}

// Counts how often its close path ran.
class TrackedPage : public Page {
public:
  explicit TrackedPage(int &closes) : closes_(closes) {}

protected:
  void closing() override { ++closes_; }

private:
  int &closes_;
};

TEST_F(RootView, SettingsPageConfirmsAtOnceAndALanguageChangeRebuildsEverything) {
  chooseLanguage("ko");
  start({signedIn(true)});
  ASSERT_TRUE(settlesOn(Screen::home));
  int closes = 0;
  // This page lies under the settings page, so the count below shows that a rebuild also closes
  // pages that are not on top.
  auto tracked = app->navigator()->push<int>(new TrackedPage(closes));
  auto settings = app->navigator()->push<int>(new LanguageScreen(*container, false));
  ASSERT_EQ(app->navigator()->depth(), 3);
  const int builds = app->builds();

  // The language in force again: stored again, nothing else happens.
  store.saveSettings("lang", QJsonObject{});
  // The setting was just emptied, so finding "ko" again proves that this click wrote it.
  row(AppLang::ko)->click();
  ASSERT_TRUE(test::drainQueue()); // a rebuild is queued by the change that asks for it
  EXPECT_EQ(store.readSettings("lang"), (QJsonObject{{"code", "ko"}}));
  EXPECT_EQ(app->builds(), builds);
  EXPECT_EQ(app->navigator()->depth(), 3);

  row(AppLang::en)->click();
  // Read without a wait: the click stores the code at once, and only the rebuild comes later.
  EXPECT_EQ(store.readSettings("lang"), (QJsonObject{{"code", "en"}}));
  ASSERT_TRUE(test::waitUntil([&] { return app->builds() == builds + 1; }));
  EXPECT_EQ(app->firstScreen(), Screen::home);
  EXPECT_EQ(app->builtLang(), AppLang::en);
  EXPECT_EQ(app->navigator()->depth(), 1);
  EXPECT_EQ(closes, 1); // left through its own close path, once
}

TEST_F(RootView, LanguageScreenShots) {
  // Kept in the build folder so the look can be reviewed.
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  for (bool dark : {false, true}) {
    applyColorScheme(ColorScheme::fromSeed(kSeedColor, dark));
    applyUiLanguage(AppLang::ko);
    start({signedIn(true)});
    ASSERT_TRUE(settlesOn(Screen::language));
    app->resize(900, 680);
    QCoreApplication::processEvents();
    const QString file = out + (dark ? QStringLiteral("/language_first_run_dark.png")
                                     : QStringLiteral("/language_first_run_light.png"));
    const QImage shot = app->grab().toImage();
    EXPECT_TRUE(shot.save(file));
    // The primary colour marks the language in force.
    const QRgb primary = currentColorScheme().primary.rgb();
    // Counts exact matches over the whole picture, each comparison adding 0 or 1; edge pixels
    // blended with the background don't count.
    int marked = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        marked += shot.pixel(x, y) == primary;
    EXPECT_GT(marked, 20);
    TearDown();
  }
  applyColorScheme(ColorScheme::fromSeed(kSeedColor, false));
}

} // namespace
} // namespace parvel
