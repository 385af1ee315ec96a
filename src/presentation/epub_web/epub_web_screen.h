#pragma once
// An EPUB in its own page layout: one spine document at a time in a web
// view, with bars, a contents overlay and a menu button injected into each
// document. The book is untrusted content: the page script runs in a script
// world of its own that alone reaches the host, every message is checked,
// and nothing outside the book's unpacked folder is loaded.

#include "application/epub_web/epub_web_session.h"
#include "domain/models/book.h"
#include "presentation/epub_web/book_web_view.h"
#include "presentation/ui/navigator.h"

#include <QJsonValue>
#include <QPointer>

#include <memory>

class QLabel;
class QStackedLayout;

namespace parvel {

class BookFolderPolicy;
class ProviderContainer;

// Pushed with a QString route result: "text" when the user asks for the
// text view, none when the user leaves.
class EpubWebScreen : public Page {
  Q_OBJECT
public:
  EpubWebScreen(ProviderContainer &providers, Book book, ExtractedEpub epub, QWidget *parent = nullptr);
  ~EpubWebScreen() override;

  const Book &book() const { return book_; }
  const EpubWebSession &session() const { return session_; }
  // The engine's view, or null when it could not start.
  BookWebView *webView() const { return view_.get(); }
  // Page scripts injected so far (one per finished load).
  int injections() const { return injections_; }
  // Requests the filter refused.
  int blockedRequests() const;
  // A page message as the page script sends it (the page's handler calls it).
  void receive(const QJsonValue &message);

  bool canPop() override;

signals:
  // The page script was injected into the shown document.
  void documentReady(int spine);

protected:
  void closing() override;

private:
  void load(int spine, const std::optional<QString> &fragment);
  void afterLoad(bool ok);
  void carryOut(const EpubWebSession::Step &step);
  void showFailure(const QString &line);

  ProviderContainer &providers_;
  Book book_;
  EpubWebSession session_;
  std::shared_ptr<const BookFolderPolicy> policy_;
  std::unique_ptr<BookWebView> view_;
  QStackedLayout *stack_ = nullptr;
  QLabel *failure_ = nullptr;
  int injections_ = 0;
  bool rendererGone_ = false;
  bool persisted_ = false;
};

} // namespace parvel
