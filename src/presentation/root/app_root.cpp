#include "presentation/root/app_root.h"

#include "application/providers/app_providers.h"
#include "presentation/account/sign_in_screen.h"
#include "presentation/library_screen/library_screen.h"
#include "presentation/root/language_screen.h"
#include "presentation/root/root_providers.h"
#include "presentation/ui/cjk_fonts.h"
#include "presentation/ui/font_set_up.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/spinner.h"

#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace parvel {

namespace {

class SpinnerPage : public Page {
public:
  explicit SpinnerPage(QWidget *parent) : Page(parent) {
    setObjectName(QStringLiteral("startingPage"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(new Spinner(this), 0, Qt::AlignCenter);
    layout->addStretch();
  }
};

} // namespace

App::App(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), container_(container), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  signedInSub_ = container_.listen(signedInProvider, [this](const AsyncValue<bool> &) { scheduleBuild(); });
  langSub_ = container_.listen(appLangProvider, [this](AppLangNotifier &) { scheduleBuild(); });
  build();
}

QString appWindowTitle(const QString &bookTitle) {
  if (bookTitle.isEmpty())
    return QStringLiteral("Parvel");
  // "[*]" would be read as the window's modified mark.
  QString shown = bookTitle;
  shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  return shown + QStringLiteral(" — Parvel");
}

// A page that shows a book carries the book's title as its window title.
void App::showTitle(Page *top) {
  window()->setWindowTitle(appWindowTitle(top ? top->windowTitle() : QString()));
}

App::~App() {
  signedInSub_.cancel();
  langSub_.cancel();
  if (nav_)
    nav_->clear();
}

// A change often comes from a click on a page that the rebuild removes: the
// rebuild waits until that handler has returned.
void App::scheduleBuild() {
  if (buildPending_)
    return;
  buildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    buildPending_ = false;
    guarded([this] { build(); });
  });
}

void App::build() {
  const AsyncValue<bool> &signedIn = container_.read(signedInProvider);
  const AppLangState lang = container_.read(appLangProvider).state();
  if (appLang() != lang.lang)
    applyUiLanguage(lang.lang);
  applyUiFont(lang.lang);

  FirstScreen kind = FirstScreen::spinner;
  if (signedIn.hasValue())
    kind = !*signedIn.value ? FirstScreen::signIn : lang.chosen ? FirstScreen::home : FirstScreen::language;
  else if (signedIn.hasError())
    kind = FirstScreen::signIn;

  if (shown_ == kind && builtLang_ == lang.lang)
    return;

  if (nav_) {
    // Every open page closes through its own close path before the tree goes.
    nav_->clear();
    nav_->hide();
    layout_->removeWidget(nav_);
    nav_->deleteLater();
  }
  setLocale(appLangLocale(lang.lang));
  auto *nav = new Navigator(this);
  connect(nav, &Navigator::topChanged, this, [this](Page *top) { showTitle(top); });
  layout_->addWidget(nav);
  nav_ = nav;
  // A page with text uses the fonts: their set-up begun at start is awaited,
  // never done a second time beside it (the spinner has none).
  if (kind != FirstScreen::spinner)
    awaitFontSetUp();
  // Built inside the navigator: a tree built apart and then put in is styled
  // again, widget by widget, when it gets its parent.
  nav->setRoot(makePage(kind, nav));
  showTitle(nav->top());
  nav->show();
  shown_ = kind;
  builtLang_ = lang.lang;
  ++builds_;
  emit rebuilt();
}

Page *App::makePage(FirstScreen kind, QWidget *parent) {
  switch (kind) {
  case FirstScreen::signIn:
    return new SignInScreen(container_, parent);
  case FirstScreen::language:
    return new LanguageScreen(container_, true, parent);
  case FirstScreen::home:
    return new LibraryScreen(container_, parent);
  case FirstScreen::spinner:
    break;
  }
  return new SpinnerPage(parent);
}

} // namespace parvel
