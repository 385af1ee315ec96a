#pragma once
// The web engine's pieces behind EpubWebScreen: the request filter, the page
// with its navigation rule, and the one object the page script reaches.

#include "application/epub_web/book_folder_policy.h"

#include <QJsonValue>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>
#include <functional>
#include <memory>

namespace parvel {

// Every request of the page (documents, images, styles, scripts, fonts,
// XHR): a file of the book's folder passes (renamed to its real letter
// case), data the page carries itself passes, anything else is blocked.
// Runs on the engine's network thread; the policy is immutable.
class BookRequestFilter : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
public:
  BookRequestFilter(std::shared_ptr<const BookFolderPolicy> policy, QObject *parent);
  void interceptRequest(QWebEngineUrlRequestInfo &info) override;
  int blocked() const { return blocked_.load(); }

private:
  std::shared_ptr<const BookFolderPolicy> policy_;
  std::atomic<int> blocked_{0};
};

// Navigations only inside the book's folder; no new windows.
class BookPage : public QWebEnginePage {
  Q_OBJECT
public:
  BookPage(std::shared_ptr<const BookFolderPolicy> policy, QWebEngineProfile *profile, QObject *parent);

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage *createWindow(WebWindowType type) override;

private:
  std::shared_ptr<const BookFolderPolicy> policy_;
};

// The object named "pv" on the web channel, registered only in the page
// script's world. Its one method hands the message on unchecked; the screen
// checks it.
class PageHandler : public QObject {
  Q_OBJECT
public:
  explicit PageHandler(std::function<void(const QJsonValue &)> onMessage, QObject *parent)
      : QObject(parent), onMessage_(std::move(onMessage)) {}
  Q_INVOKABLE void post(const QJsonValue &message);

private:
  std::function<void(const QJsonValue &)> onMessage_;
};

} // namespace parvel
