#pragma once
// An EPUB in its own page layout: one spine document at a time in a web
// view, with bars, a contents overlay and a menu button injected into each
// document. The book is untrusted content: the page script runs in a script
// world of its own that alone reaches the host, every message is checked,
// and nothing outside the book's unpacked folder is loaded.

#include "application/epub_web/epub_web_session.h"
#include "application/input/viewer_input.h"
#include "application/reader/reading_place.h"
#include "domain/models/book.h"
#include "presentation/epub_web/book_web_view.h"
#include "presentation/ui/navigator.h"

#include <QJsonValue>
#include <QPointer>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;

namespace parvel {

class BookFolderPolicy;
class ProviderContainer;

// Pushed with a QString route result: "text" when the user asks for the
// text view, none when the user leaves.
class EpubWebScreen : public Page, private ViewerInputTarget {
  Q_OBJECT
public:
  using Clock = std::function<Instant()>;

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

  // The time the reading sessions are counted in (the system clock unless set).
  void setClock(Clock clock) { clock_ = std::move(clock); }
  const ReadingSessionTracker &readingSession() const { return place_.session(); }
  // The reader's page command: one screen on, over a document's end to the
  // next one's start, or back over its start to the previous one's end.
  void pageStep(int dir);

signals:
  // The page script was injected into the shown document.
  void documentReady(int spine);

protected:
  void closing() override;

private:
  // ViewerInputTarget
  bool inputInFront() const override;
  ViewerInputContext inputContext() const override;
  void inputMoveBy(double dy, int durationMs) override;
  void inputUserMoved() override {}
  void inputStep(const ViewerStep &step) override;

  void load(int spine, const std::optional<QString> &fragment);
  void follow(const QString &address);
  // A tap on the page at these fractions of its width and height.
  void tapAt(double across, double down);
  bool rightToLeft() const { return session_.epub().rightToLeft; }
  // The reader is reading here: a session opens or goes on.
  void touchReading();
  void afterLoad(bool ok);
  void inject();
  void carryOut(const EpubWebSession::Step &step);
  void showFailure(const QString &line);

  ProviderContainer &providers_;
  Book book_;
  Clock clock_;
  ReadingPlace place_;
  EpubWebSession session_;
  std::shared_ptr<const BookFolderPolicy> policy_;
  std::unique_ptr<BookWebView> view_;
  QStackedLayout *stack_ = nullptr;
  QLabel *failure_ = nullptr;
  ViewerInput *input_ = nullptr;
  int injections_ = 0;
  bool rendererGone_ = false;
  bool shown_ = true; // false when the engine never started: nothing to keep
};

} // namespace parvel
