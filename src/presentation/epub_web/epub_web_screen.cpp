#include "presentation/epub_web/epub_web_screen.h"

#include "application/async/spawn.h"
#include "application/epub_web/book_folder_policy.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/log_categories.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"
#include "presentation/epub_web/web_view_module.h"

#include <QFile>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <unistd.h>

namespace parvel {

namespace {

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
      session_(epub, providers.read(localStoreProvider)->progress(book_.hash)),
      policy_(std::make_shared<const BookFolderPolicy>(epub.folder, epub.files)) {
  setObjectName(QStringLiteral("epubWeb"));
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
    persisted_ = true; // nothing was shown, so nothing moved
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
    persisted_ = true; // nothing was shown, so nothing moved
    showFailure(parvel::tr(QStringLiteral("원본 보기를 표시하지 못했습니다")));
    return;
  }
  stack_->addWidget(view_->widget());
  stack_->setCurrentWidget(view_->widget());

  load(session_.spine(), std::nullopt);
}

EpubWebScreen::~EpubWebScreen() {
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
  if (!ok || rendererGone_)
    return;
  session_.loaded(view_->url().toLocalFile());
  const double fontSize = providers_.read(readerSettingsProvider).state().fontSize;
  const QByteArray record = session_.takeRecord(book_.title, fontSize, view_->widget()->width());
  const int spine = session_.spine();
  QPointer<EpubWebScreen> self(this);
  view_->runScript(chromeJs(record), BookWebView::World::application, [self, spine](const QVariant &) {
    if (!self)
      return;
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
  carryOut(session_.apply(*m));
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
  if (persisted_)
    return;
  persisted_ = true;
  LocalStore &store = *providers_.read(localStoreProvider);
  try {
    store.putProgress(session_.progressToStore(book_.hash, store.progress(book_.hash)));
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("web view position not stored: %1"), QString::fromUtf8(e.what()));
  }
  if (std::shared_ptr<SyncService> sync = providers_.read(syncServiceProvider))
    sync->schedulePush();
}

} // namespace parvel
