#pragma once
// The web engine as the EPUB web view sees it: a widget, a page to load and
// run scripts in, and callbacks. No web engine type crosses this line, so
// the engine's libraries (a large share of a cold start's relocations) are
// loaded only with the module behind it, on the first web view.

#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace parvel {

class BookWebView {
public:
  // The page's script worlds: the book's own, and the host's isolated one.
  enum class World { main, application };

  struct Setup {
    QWidget *parent = nullptr;
    // The real file of the book's folder a request names, or none (blocked).
    // Called on the engine's network thread.
    std::function<std::optional<QString>(const QUrl &)> fileFor;
    // Data the page carries itself (data:, blob:), allowed for sub-resources.
    std::function<bool(const QUrl &)> isInlineData;
    // What the page script posts to "pv", unchecked.
    std::function<void(const QJsonValue &)> onMessage;
    std::function<void(bool ok)> onLoadFinished;
    // The renderer ended abnormally.
    std::function<void(int status, int code)> onRendererGone;
  };

  virtual ~BookWebView() = default;
  // The view; a child of the setup's parent.
  virtual QWidget *widget() const = 0;
  virtual void load(const QUrl &url) = 0;
  virtual QUrl url() const = 0;
  virtual void runScript(const QString &code, World world,
                         std::function<void(const QVariant &)> done = {}) = 0;
  // Requests the filter refused.
  virtual int blockedRequests() const = 0;
};

// The module's one entry point, resolved by name.
using BookWebViewFactory = BookWebView *(*)(const BookWebView::Setup &);
inline constexpr char kBookWebViewFactory[] = "parvel_create_book_web_view_v1";

} // namespace parvel
