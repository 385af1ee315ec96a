#pragma once
// The web engine's pieces behind BookWebView, built as a module of their own
// (libparvel_webview.so) that alone links Qt WebEngine and WebChannel: the
// request filter, the page with its navigation rule, the one object the page
// script reaches, and the view that holds them.

#include "presentation/epub_web/book_web_view.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

namespace parvel {

// Every request of the page (documents, images, styles, scripts, fonts,
// XHR): a file of the book's folder passes (renamed to its real letter
// case), data the page carries itself passes, anything else is blocked.
// Runs on the engine's network thread; the answers it asks are immutable.
class BookRequestFilter : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
public:
  BookRequestFilter(const BookWebView::Setup &setup, QObject *parent);
  void interceptRequest(QWebEngineUrlRequestInfo &info) override;
  int blocked() const { return blocked_.load(); }
  // A refusal elsewhere (a navigation) counts with the requests.
  void countBlocked() { blocked_.fetch_add(1); }

private:
  std::function<std::optional<QString>(const QUrl &)> fileFor_;
  std::function<bool(const QUrl &)> isInlineData_;
  std::atomic<int> blocked_{0};
};

// Navigations only inside the book's folder; the page itself shows only
// the documents the host loads (a book's script cannot move it to another
// one; the reader's links reach the host through the page script); no new
// windows.
class BookPage : public QWebEnginePage {
  Q_OBJECT
public:
  BookPage(std::function<std::optional<QString>(const QUrl &)> fileFor, QWebEngineProfile *profile,
           QObject *parent);
  // The host loads this document next.
  void expect(const QUrl &url) { expected_ = url.adjusted(QUrl::RemoveFragment); }
  void onRefused(std::function<void()> f) { refused_ = std::move(f); }

protected:
  bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage *createWindow(WebWindowType type) override;

private:
  std::function<std::optional<QString>(const QUrl &)> fileFor_;
  QUrl expected_;
  std::function<void()> refused_;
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

// An off-the-record profile of its own, the filter, the locked-down page
// with the channel in the host's script world, and the view.
class EngineBookWebView : public BookWebView {
public:
  explicit EngineBookWebView(const BookWebView::Setup &setup);
  ~EngineBookWebView() override;

  QWidget *widget() const override;
  void load(const QUrl &url) override;
  QUrl url() const override;
  void runScript(const QString &code, World world, std::function<void(const QVariant &)> done) override;
  int blockedRequests() const override { return filter_->blocked(); }

private:
  QWebEngineProfile *profile_ = nullptr;
  BookRequestFilter *filter_ = nullptr;
  BookPage *page_ = nullptr;
  QWebChannel *channel_ = nullptr;
  PageHandler *handler_ = nullptr;
  QPointer<QWebEngineView> view_;
};

} // namespace parvel
