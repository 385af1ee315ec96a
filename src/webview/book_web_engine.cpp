#include "webview/book_web_engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

namespace parvel {

namespace webview_module {
// The same category name as the product's web view lines.
Q_LOGGING_CATEGORY(lcEngine, "parvel.webview", QtInfoMsg)
} // namespace webview_module
using webview_module::lcEngine;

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

// Channels of the page that never pass the request filter: WebRTC's own
// sockets (STUN over UDP, TURN over TCP), preconnects, WebSockets and
// WebTransport open connections below it. With UDP limited to a proxy there
// is none, and with every host name (IP literals too) unresolvable no
// socket of the engine reaches any address; the book's own files are not
// network requests and load as before. Set once, before the engine starts,
// which reads them then.
void sealEngineNetworkOnce() {
  static const bool sealed = [] {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --force-webrtc-ip-handling-policy=disable_non_proxied_udp"
             " \"--host-resolver-rules=MAP * ~NOTFOUND\""; // quoted whole: it holds spaces
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    return true;
  }();
  (void)sealed;
}

quint32 worldId(BookWebView::World world) {
  return world == BookWebView::World::main ? QWebEngineScript::MainWorld : QWebEngineScript::ApplicationWorld;
}

} // namespace

BookRequestFilter::BookRequestFilter(const BookWebView::Setup &setup, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), fileFor_(setup.fileFor), isInlineData_(setup.isInlineData) {}

void BookRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info) {
  const QUrl url = info.requestUrl();
  const bool document = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                        info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
  if (!document && isInlineData_ && isInlineData_(url))
    return;
  const std::optional<QString> file = fileFor_ ? fileFor_(url) : std::nullopt;
  if (!file) {
    info.block(true);
    blocked_.fetch_add(1);
    qCDebug(lcEngine) << "blocked" << url.scheme() << info.resourceType();
    return;
  }
  // Only a name that exists in another letter case is renamed; the file's
  // own URL is left as it is.
  if (!QFileInfo(QDir::cleanPath(url.toLocalFile())).isFile()) {
    QUrl real = QUrl::fromLocalFile(*file);
    real.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
    info.redirect(real);
  }
}

BookPage::BookPage(std::function<std::optional<QString>(const QUrl &)> fileFor, QWebEngineProfile *profile,
                   QObject *parent)
    : QWebEnginePage(profile, parent), fileFor_(std::move(fileFor)) {}

bool BookPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) {
  const QUrl document = url.adjusted(QUrl::RemoveFragment);
  if (isMainFrame && document != expected_ && document != this->url().adjusted(QUrl::RemoveFragment)) {
    qCDebug(lcEngine) << "navigation the host did not ask for refused";
    if (refused_)
      refused_();
    return false;
  }
  if (fileFor_ && fileFor_(url))
    return true;
  qCDebug(lcEngine) << "navigation refused" << url.scheme();
  if (refused_)
    refused_();
  return false;
}

QWebEnginePage *BookPage::createWindow(WebWindowType) {
  return nullptr; // a book opens no windows
}

void PageHandler::post(const QJsonValue &message) {
  if (onMessage_)
    onMessage_(message);
}

EngineBookWebView::EngineBookWebView(const BookWebView::Setup &setup) {
  sealEngineNetworkOnce();
  // Off the record: nothing of the book's pages is kept on disk.
  profile_ = new QWebEngineProfile;
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  filter_ = new BookRequestFilter(setup, profile_);
  profile_->setUrlRequestInterceptor(filter_);

  page_ = new BookPage(setup.fileFor, profile_, nullptr);
  page_->onRefused([filter = filter_] { filter->countBlocked(); });
  lockDown(page_->settings());
  QWebEngineScript channel;
  channel.setName(QStringLiteral("pv-channel"));
  channel.setSourceCode(channelScript());
  channel.setWorldId(QWebEngineScript::ApplicationWorld);
  channel.setInjectionPoint(QWebEngineScript::DocumentCreation);
  channel.setRunsOnSubFrames(false);
  page_->scripts().insert(channel);
  handler_ = new PageHandler(setup.onMessage, page_);
  channel_ = new QWebChannel(page_);
  channel_->registerObject(QStringLiteral("pv"), handler_);
  page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);

  if (setup.onLoadFinished)
    QObject::connect(page_, &QWebEnginePage::loadFinished, page_, setup.onLoadFinished);
  QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                   [page = page_](const QUrl &origin, QWebEnginePage::Feature feature) {
                     page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                   });
  QObject::connect(
      page_, &QWebEnginePage::renderProcessTerminated, page_,
      [gone = setup.onRendererGone](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
        if (status != QWebEnginePage::NormalTerminationStatus && gone)
          gone(int(status), code);
      });

  view_ = new QWebEngineView(setup.parent);
  view_->setPage(page_);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
}

EngineBookWebView::~EngineBookWebView() {
  // The view, then the page, then its profile.
  delete view_;
  delete page_;
  delete profile_;
}

QWidget *EngineBookWebView::widget() const {
  return view_;
}

void EngineBookWebView::load(const QUrl &url) {
  page_->expect(url);
  page_->load(url);
}

QUrl EngineBookWebView::url() const {
  return page_->url();
}

void EngineBookWebView::runScript(const QString &code, World world,
                                  std::function<void(const QVariant &)> done) {
  if (done)
    page_->runJavaScript(code, worldId(world), std::move(done));
  else
    page_->runJavaScript(code, worldId(world));
}

} // namespace parvel

extern "C" Q_DECL_EXPORT parvel::BookWebView *
parvel_create_book_web_view_v1(const parvel::BookWebView::Setup &setup) {
  return new parvel::EngineBookWebView(setup);
}
