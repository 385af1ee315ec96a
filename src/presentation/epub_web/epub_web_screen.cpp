#include "presentation/epub_web/epub_web_screen.h"

#include "application/async/spawn.h"
#include "application/epub_web/book_folder_policy.h"
#include "application/input/viewer_input_rules.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/log_categories.h"
#include "presentation/epub_web/web_view_module.h"

#include <QFile>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <unistd.h>

namespace parvel {

namespace {

// A session opens when a document is shown or read, not when the screen opens.
constexpr ReadingPlace::SessionRules kWebSessions{
    .opensOnActivity = true, .countsUntilCovered = false, .ignoresCoveredActivity = false};

QString resourceText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QString &pageScript() {
  static const QString script = resourceText(QStringLiteral(":/epub_web/page_script.js"));
  return script;
}

// The page script around the data record, which it sees as D.
QString chromeJs(const QByteArray &json) {
  return QStringLiteral("(function() {\n  var D = ") + QString::fromUtf8(json) + QStringLiteral(";\n") +
         pageScript() + QStringLiteral("\n})();\n");
}

const QString kBarOpen = QStringLiteral(
    "(function(){var b=document.getElementById('__pv_bar');return !!(b&&b.classList.contains('on'));})()");

// Chromium ends the whole process when its sandbox cannot run as root; as
// root the web view starts only when the sandbox was switched off on purpose.
bool webEngineMayStart() {
  if (::geteuid() != 0)
    return true;
  return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
         qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox");
}

} // namespace

EpubWebScreen::EpubWebScreen(ProviderContainer &providers, Book book, ExtractedEpub epub, QWidget *parent)
    : Page(parent), providers_(providers), book_(std::move(book)),
      place_(placeServices(providers), book_.hash, kWebSessions,
             [this] { return clock_ ? clock_() : Instant::now(); }),
      session_(epub, place_.stored()),
      policy_(std::make_shared<const BookFolderPolicy>(epub.folder, epub.files)) {
  setObjectName(QStringLiteral("epubWeb"));
  place_.onClose([this] {
    if (input_)
      input_->dispose();
  });
  setWindowTitle(book_.title); // the main window shows it
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  failure_ = new QLabel(this);
  failure_->setAlignment(Qt::AlignCenter);
  failure_->setWordWrap(true);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedLayout;
  layout->addLayout(stack_);
  stack_->addWidget(failure_);
  if (!webEngineMayStart()) {
    appLog(QStringLiteral("web view not started: the sandbox cannot run as root"));
    rendererGone_ = true;
    shown_ = false; // nothing was shown, so nothing moved
    showFailure(parvel::tr(QStringLiteral("원본 보기를 표시하지 못했습니다")));
    return;
  }

  QPointer<EpubWebScreen> self(this);
  BookWebView::Setup setup;
  setup.parent = this;
  setup.fileFor = [policy = policy_](const QUrl &url) { return policy->fileFor(url); };
  setup.isInlineData = &BookFolderPolicy::isInlineData;
  setup.onMessage = [self](const QJsonValue &m) {
    if (self)
      self->receive(m);
  };
  setup.onLoadFinished = [self](bool ok) {
    if (self)
      self->afterLoad(ok);
  };
  setup.onRendererGone = [self](int status, int code) {
    if (!self)
      return;
    self->rendererGone_ = true;
    // Most often the sandbox could not start (as root, or without user
    // namespaces); the rest of the application goes on.
    appLogf(QStringLiteral("web view renderer ended: status=%1 code=%2"), status, code);
    self->showFailure(parvel::tr(QStringLiteral("원본 보기를 표시하지 못했습니다")));
  };
  view_ = createBookWebView(setup);
  if (!view_) {
    rendererGone_ = true;
    shown_ = false; // nothing was shown, so nothing moved
    showFailure(parvel::tr(QStringLiteral("원본 보기를 표시하지 못했습니다")));
    return;
  }
  stack_->addWidget(view_->widget());
  stack_->setCurrentWidget(view_->widget());

  // The reader's keys and game pad, as the text reader binds them.
  input_ = new ViewerInput(providers_, *this, this);
  connect(this, &Page::topChanged, this, [this](bool top) {
    if (!input_)
      return;
    if (top) {
      input_->activate();
      place_.setCovered(false);
    } else {
      input_->deactivate();
      // Covered: the time under another screen is not read here.
      guarded([this] { place_.setCovered(true); });
    }
  });
  input_->activate();

  load(session_.spine(), std::nullopt);
}

EpubWebScreen::~EpubWebScreen() {
  if (input_)
    input_->dispose();
  // The engine's objects go before the widgets they sit in.
  view_.reset();
}

int EpubWebScreen::blockedRequests() const {
  return view_ ? view_->blockedRequests() : 0;
}

void EpubWebScreen::load(int spine, const std::optional<QString> &fragment) {
  if (!view_)
    return;
  QUrl url = QUrl::fromLocalFile(session_.epub().spineFiles.value(spine));
  if (fragment)
    url.setFragment(*fragment, QUrl::TolerantMode);
  view_->load(url);
}

void EpubWebScreen::afterLoad(bool ok) {
  if (rendererGone_)
    return;
  if (!ok) {
    // A navigation refused while the document was loading ends its load as
    // failed: a document left without the bars still gets them.
    QPointer<EpubWebScreen> self(this);
    view_->runScript(QStringLiteral("!!document.body && !document.getElementById('__pv_bar')"),
                     BookWebView::World::application, [self](const QVariant &bare) {
                       if (self && !self->rendererGone_ && bare.toBool())
                         self->inject();
                     });
    return;
  }
  inject();
}

void EpubWebScreen::inject() {
  session_.loaded(view_->url().toLocalFile());
  const double fontSize = providers_.read(readerSettingsProvider).state().fontSize;
  const QByteArray record = session_.takeRecord(book_.title, fontSize, view_->widget()->width(),
                                                view_->url().fragment(QUrl::FullyDecoded));
  const int spine = session_.spine();
  QPointer<EpubWebScreen> self(this);
  view_->runScript(chromeJs(record), BookWebView::World::application, [self, spine](const QVariant &) {
    if (!self)
      return;
    if (!self->place_.session().isOpen())
      self->touchReading();
    ++self->injections_;
    qCDebug(lcWebView) << "page script injected, spine" << spine;
    emit self->documentReady(spine);
  });
}

void EpubWebScreen::receive(const QJsonValue &message) {
  const std::optional<PageMessage> m =
      readPageMessage(message, session_.total(), int(session_.epub().toc.size()));
  if (!m) {
    qCDebug(lcWebView) << "page message dropped";
    return;
  }
  qCDebug(lcWebView) << "page message" << message.toObject().value(QStringLiteral("act")).toString();
  touchReading();
  if (m->act == PageAct::link) {
    follow(m->url);
    return;
  }
  if (m->act == PageAct::tap) {
    tapAt(m->across, m->ratio);
    return;
  }
  carryOut(session_.apply(*m));
}

void EpubWebScreen::follow(const QString &address) {
  // A link the reader followed: a document of the book becomes the shown
  // one; another file of the book is shown in its place; nothing else.
  const QUrl url(address);
  const std::optional<QString> file = policy_->fileFor(url);
  if (!file || !view_)
    return;
  const QString fragment = url.fragment(QUrl::FullyDecoded);
  const std::optional<QString> anchor = fragment.isEmpty() ? std::nullopt : std::optional<QString>(fragment);
  const int index = session_.spineOf(*file);
  if (index >= 0) {
    carryOut(session_.goSpine(index, anchor));
    return;
  }
  QUrl target = QUrl::fromLocalFile(*file);
  if (anchor)
    target.setFragment(*anchor);
  view_->load(target);
}

void EpubWebScreen::tapAt(double across, double down) {
  // The text reader's tap bands: the top goes a page back, the bottom a page
  // on. A book whose pages progress right to left turns them by its sides
  // too, mirrored: the left side goes on, the right side back.
  TapZone zone = TapZone::middle;
  if (rightToLeft()) {
    const double w = std::max(1, width());
    zone = horizontalTapZone(across * w, w, true);
  }
  if (zone == TapZone::middle) {
    const double h = std::max(1, height());
    zone = verticalTapZone(down * h, h);
  }
  if (zone != TapZone::middle) // tapping the page never opens the menu
    pageStep(zone == TapZone::back ? -1 : 1);
}

void EpubWebScreen::pageStep(int dir) {
  if (!view_ || rendererGone_)
    return;
  touchReading();
  const double fraction = viewer_motion::pageStep(dir, 1.0);
  QPointer<EpubWebScreen> self(this);
  const int from = session_.spine();
  view_->runScript(QStringLiteral("window.__pvPage ? window.__pvPage(%1) : ''").arg(fraction),
                   BookWebView::World::application, [self, dir, from](const QVariant &answer) {
                     if (!self || self->session_.spine() != from)
                       return;
                     const QString a = answer.toString();
                     if (a == u"next" && dir > 0)
                       self->carryOut(self->session_.goSpine(from + 1));
                     else if (a == u"prev" && dir < 0)
                       self->carryOut(self->session_.goSpineEnd(from - 1));
                   });
}

bool EpubWebScreen::inputInFront() const {
  return view_ && !rendererGone_ && isFront();
}

ViewerInputContext EpubWebScreen::inputContext() const {
  ViewerInputContext c;
  c.profile.searchKey = false;
  c.profile.speech = false;
  const ReaderSettings &settings = providers_.read(readerSettingsProvider).state();
  c.volumeKeyTurn = settings.volumeKeyTurn;
  c.gamepadInput = settings.gamepadInput;
  // The neighbours of a document are the book's other documents; in a book
  // whose pages progress right to left the chapter keys are mirrored (Left
  // goes on), so their sides are too.
  const bool hasPrev = session_.spine() > 0;
  const bool hasNext = session_.spine() < session_.total() - 1;
  c.hasPrev = rightToLeft() ? hasNext : hasPrev;
  c.hasNext = rightToLeft() ? hasPrev : hasNext;
  return c;
}

void EpubWebScreen::inputMoveBy(double dy, int) {
  if (!view_ || rendererGone_)
    return;
  touchReading();
  view_->runScript(QStringLiteral("window.__pvMoveBy && window.__pvMoveBy(%1)").arg(dy),
                   BookWebView::World::application);
}

void EpubWebScreen::inputStep(const ViewerStep &step) {
  switch (step.kind) {
  case ViewerStepKind::pageStep:
    pageStep(step.dir);
    return;
  case ViewerStepKind::openNeighbor:
    touchReading();
    carryOut(session_.goSpine(session_.spine() + (rightToLeft() ? -step.dir : step.dir)));
    return;
  case ViewerStepKind::toggleChrome:
    if (view_)
      view_->runScript(QStringLiteral("window.__pvToggle && window.__pvToggle()"),
                       BookWebView::World::application);
    return;
  case ViewerStepKind::startKeyScroll:
    input_->startKeyScroll(step.dir);
    return;
  case ViewerStepKind::stopKeyScroll:
    input_->stopKeyScroll();
    return;
  default:
    return;
  }
}

void EpubWebScreen::touchReading() {
  place_.activity();
}

void EpubWebScreen::carryOut(const EpubWebSession::Step &step) {
  switch (step.kind) {
  case EpubWebSession::Step::nothing:
    return;
  case EpubWebSession::Step::close:
    pop();
    return;
  case EpubWebSession::Step::closeForText:
    popWith(QStringLiteral("text"));
    return;
  case EpubWebSession::Step::load:
    load(step.spine, step.fragment);
    return;
  }
}

bool EpubWebScreen::canPop() {
  if (rendererGone_)
    return true;
  // An open menu closes first; the page answers whether it is open.
  QPointer<EpubWebScreen> self(this);
  view_->runScript(kBarOpen, BookWebView::World::application, [self](const QVariant &open) {
    if (!self || !self->view_)
      return;
    if (open.toBool() || open.toString() == u"true")
      self->view_->runScript(QStringLiteral("__pvToggle(false)"), BookWebView::World::application);
    else
      self->pop();
  });
  return false;
}

void EpubWebScreen::showFailure(const QString &line) {
  failure_->setText(line);
  stack_->setCurrentWidget(failure_);
}

void EpubWebScreen::closing() {
  place_.close([this] {
    ReadingPlace::Closing c;
    c.push = shown_;
    if (shown_)
      c.spot = ReadingPlace::Spot{[this](const std::optional<ReadingProgress> &stored) {
                                    return session_.progressToStore(book_.hash, stored);
                                  },
                                  std::nullopt};
    return c;
  });
}

} // namespace parvel
