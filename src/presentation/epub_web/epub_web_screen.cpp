#include "presentation/epub_web/epub_web_screen.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/log_categories.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"
#include "presentation/epub_web/epub_web_page.h"

#include <QFile>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

namespace parvel {

namespace {

QString resourceText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// qwebchannel.js and the page's end of the channel, in the page script's
// world before any of the document's own scripts run. Messages sent before
// the channel is up wait for it.
QString channelScript() {
  return resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
         QStringLiteral("\n(function () {\n"
                        "  var queue = [], pv = null;\n"
                        "  window.__pvSend = function (o) { if (pv) pv.post(o); else queue.push(o); };\n"
                        "  new QWebChannel(qt.webChannelTransport, function (c) {\n"
                        "    pv = c.objects.pv;\n"
                        "    while (queue.length) pv.post(queue.shift());\n"
                        "  });\n"
                        "})();\n");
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

void lockDown(QWebEngineSettings *s) {
  using S = QWebEngineSettings;
  s->setAttribute(S::JavascriptEnabled, true);
  s->setAttribute(S::JavascriptCanOpenWindows, false);
  s->setAttribute(S::JavascriptCanAccessClipboard, false);
  s->setAttribute(S::JavascriptCanPaste, false);
  s->setAttribute(S::LocalContentCanAccessRemoteUrls, false);
  // On, since off Chromium refuses every file sub-resource, the book's own
  // images, styles and fonts too; BookRequestFilter keeps file access to the
  // book's folder.
  s->setAttribute(S::LocalContentCanAccessFileUrls, true);
  s->setAttribute(S::LocalStorageEnabled, false);
  s->setAttribute(S::PluginsEnabled, false);
  s->setAttribute(S::FullScreenSupportEnabled, false);
  s->setAttribute(S::ScreenCaptureEnabled, false);
  s->setAttribute(S::WebGLEnabled, false);
  s->setAttribute(S::AutoLoadIconsForPage, false);
  s->setAttribute(S::TouchIconsEnabled, false);
  s->setAttribute(S::ErrorPageEnabled, false);
  s->setAttribute(S::NavigateOnDropEnabled, false);
  s->setAttribute(S::PdfViewerEnabled, false);
  s->setAttribute(S::DnsPrefetchEnabled, false);
  s->setAttribute(S::HyperlinkAuditingEnabled, false);
  s->setAttribute(S::WebRTCPublicInterfacesOnly, true);
  s->setAttribute(S::AllowRunningInsecureContent, false);
  s->setAttribute(S::AllowGeolocationOnInsecureOrigins, false);
  s->setAttribute(S::AllowWindowActivationFromJavaScript, false);
  s->setAttribute(S::PlaybackRequiresUserGesture, true);
}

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

  // Off the record: nothing of the book's pages is kept on disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  filter_ = new BookRequestFilter(policy_, this);
  profile_->setUrlRequestInterceptor(filter_);

  page_ = new BookPage(policy_, profile_, this);
  lockDown(page_->settings());
  QWebEngineScript channel;
  channel.setName(QStringLiteral("pv-channel"));
  channel.setSourceCode(channelScript());
  channel.setWorldId(QWebEngineScript::ApplicationWorld);
  channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channel.setRunsOnSubFrames(false);
  page_->scripts().insert(channel);
  QPointer<EpubWebScreen> self(this);
  handler_ = new PageHandler(
      [self](const QJsonValue &m) {
        if (self)
          self->receive(m);
      },
      this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("pv"), handler_);
  page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);

  connect(page_, &QWebEnginePage::loadFinished, this, &EpubWebScreen::afterLoad);
  connect(page_, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl &origin, QWebEnginePage::Feature feature) {
            page_->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
            if (status == QWebEnginePage::NormalTerminationStatus)
              return;
            rendererGone_ = true;
            // Most often the sandbox could not start (as root, or without user
            // namespaces); the rest of the application goes on.
            appLogf(QStringLiteral("web view renderer ended: status=%1 code=%2"), int(status), code);
            showFailure(parvel::tr(QStringLiteral("원본 보기를 표시하지 못했습니다")));
          });

  view_ = new QWebEngineView(this);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  stack_->addWidget(view_);
  stack_->setCurrentWidget(view_);

  load(session_.spine(), std::nullopt);
}

EpubWebScreen::~EpubWebScreen() {
  // The page goes before its profile.
  delete view_;
  delete page_;
}

int EpubWebScreen::blockedRequests() const {
  return filter_ ? filter_->blocked() : 0;
}

void EpubWebScreen::load(int spine, const std::optional<QString> &fragment) {
  if (!page_)
    return;
  QUrl url = QUrl::fromLocalFile(session_.epub().spineFiles.value(spine));
  if (fragment)
    url.setFragment(*fragment, QUrl::TolerantMode);
  page_->load(url);
}

void EpubWebScreen::afterLoad(bool ok) {
  if (!ok || rendererGone_)
    return;
  session_.loaded(page_->url().toLocalFile());
  const double fontSize = providers_.read(readerSettingsProvider).state().fontSize;
  const QByteArray record = session_.takeRecord(book_.title, fontSize, view_->width());
  const int spine = session_.spine();
  QPointer<EpubWebScreen> self(this);
  page_->runJavaScript(chromeJs(record), QWebEngineScript::ApplicationWorld, [self, spine](const QVariant &) {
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
  page_->runJavaScript(kBarOpen, QWebEngineScript::ApplicationWorld, [self](const QVariant &open) {
    if (!self)
      return;
    if (open.toBool() || open.toString() == u"true")
      self->page_->runJavaScript(QStringLiteral("__pvToggle(false)"), QWebEngineScript::ApplicationWorld);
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
