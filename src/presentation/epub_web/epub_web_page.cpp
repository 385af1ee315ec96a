/*
 * Confines a displayed book to the files its folder policy resolves. Sub-resource and frame
 * requests pass through the interceptor, navigations through the page's own check, and both ask
 * the same kind of policy object. Messages from the page script take a separate path, through the
 * handler's callback.
 */
#include "presentation/epub_web/epub_web_page.h"

#include "core/util/log_categories.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineUrlRequestInfo>

namespace parvel {

BookRequestFilter::BookRequestFilter(std::shared_ptr<const BookFolderPolicy> policy, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), policy_(std::move(policy)) {}

void BookRequestFilter::interceptRequest(QWebEngineUrlRequestInfo &info) {
  const QUrl url = info.requestUrl();
  const bool document = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
                        info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeSubFrame;
  // Inline data is exempt only as a sub-resource; a frame whose document is a data: URL still has
  // to name a book file.
  if (!document && BookFolderPolicy::isInlineData(url))
    return;
  const std::optional<QString> file = policy_->fileFor(url);
  if (!file) {
    info.block(true);
    blocked_.fetch_add(1);
    qCDebug(lcWebView) << "blocked" << url.scheme() << info.resourceType();
    return;
  }
  // Only a name that exists in another letter case is renamed; the file's
  // own URL is left as it is.
  if (!QFileInfo(QDir::cleanPath(url.toLocalFile())).isFile()) {
    // If the book asks for Cover.jpg but the disk has cover.jpg, the first name is no file here,
    // so the request is redirected to the policy's path, keeping the fragment.
    QUrl real = QUrl::fromLocalFile(*file);
    real.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
    info.redirect(real);
  }
}

BookPage::BookPage(std::shared_ptr<const BookFolderPolicy> policy, QWebEngineProfile *profile,
                   QObject *parent)
    : QWebEnginePage(profile, parent), policy_(std::move(policy)) {}

bool BookPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool) {
  // The frame flag is ignored, so sub-frames follow the same rule as the main frame.
  if (policy_->fileFor(url))
    return true;
  qCDebug(lcWebView) << "navigation refused" << url.scheme();
  return false;
}

QWebEnginePage *BookPage::createWindow(WebWindowType) {
  return nullptr; // a book opens no windows
}

void PageHandler::post(const QJsonValue &message) {
  if (onMessage_)
    onMessage_(message);
}

} // namespace parvel
