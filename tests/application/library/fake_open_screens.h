#pragma once
// The open's screens as a test sees them: answers set beforehand, and every
// spinner, question, message and pushed screen noted. A pushed screen stays
// "on top" until the test closes it with a route result.

#include "application/async/completer.h"
#include "application/library/open_book.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace parvel::testing {

class FakeOpenScreens : public OpenScreens {
public:
  struct Pushed {
    BookScreenRequest request;
    Completer<std::optional<FolderNeighbor>> closing;
  };

  // Answers.
  bool binaryAnswer = true;
  // None: the sheet is dismissed.
  std::optional<QString> encodingAnswer;
  // The calling view goes as soon as the spinner is shown.
  bool goneOnBusy = false;
  bool confirmAnswer = true;
  // None: the choice is dismissed.
  std::optional<QString> choiceAnswer;
  WindowMetrics metrics{1000, 1};
  // The text file a recognition run writes; none: closed without one.
  std::optional<QString> ocrAnswer;

  // What happened.
  bool gone = false;
  int busyShown = 0;
  int busyOpen = 0;
  QStringList binaryAsked;
  QList<Book> encodingAsked;
  QStringList messages;
  int messagesCleared = 0;
  QStringList confirmations; // title + "|" + text + "|" + action
  QList<OpenChoice> choices;
  QList<OcrSource> ocrRuns;
  QList<BookScreen> prepared;
  std::vector<std::shared_ptr<Pushed>> pushed;

  bool present() const override { return !gone; }

  std::unique_ptr<Busy> showBusy() override {
    ++busyShown;
    if (goneOnBusy)
      gone = true;
    return std::make_unique<Spinner>(this);
  }

  void prepareScreen(BookScreen screen) override { prepared << screen; }

  QCoro::Task<bool> confirmBinary(QString title) override {
    binaryAsked << title;
    co_return binaryAnswer;
  }

  QCoro::Task<std::optional<QString>> chooseEncoding(Book record, OpenedText) override {
    encodingAsked << record;
    co_return encodingAnswer;
  }

  void showMessage(const QString &line) override {
    // A message while a spinner is up would be hidden behind it.
    EXPECT_EQ(busyOpen, 0) << line.toStdString();
    messages << line;
  }

  void clearMessages() override { ++messagesCleared; }

  QCoro::Task<bool> confirmAction(QString title, QString text, QString action) override {
    confirmations << title + u'|' + text + u'|' + action;
    co_return confirmAnswer;
  }

  QCoro::Task<std::optional<QString>> choose(OpenChoice choice) override {
    choices << choice;
    co_return choiceAnswer;
  }

  WindowMetrics windowMetrics() const override { return metrics; }

  QCoro::Task<std::optional<QString>> runOcr(OcrSource source) override {
    ocrRuns << source;
    co_return ocrAnswer;
  }

  QCoro::Task<std::optional<FolderNeighbor>> pushScreen(BookScreenRequest request) override {
    EXPECT_EQ(busyOpen, 0) << "a screen pushed behind the spinner";
    auto p = std::make_shared<Pushed>(Pushed{std::move(request), {}});
    pushed.push_back(p);
    co_return co_await p->closing.wait();
  }

  // The web views pushed, each closed by the test with its route result.
  struct PushedWeb {
    BookScreenRequest request;
    Completer<std::optional<QString>> closing;
  };
  std::vector<std::shared_ptr<PushedWeb>> pushedWeb;

  QCoro::Task<std::optional<QString>> pushWebView(BookScreenRequest request) override {
    EXPECT_EQ(busyOpen, 0) << "a web view pushed behind the spinner";
    auto p = std::make_shared<PushedWeb>(PushedWeb{std::move(request), {}});
    pushedWeb.push_back(p);
    co_return co_await p->closing.wait();
  }

  // GCC 12 sees an empty std::optional<QString> handed on as maybe
  // uninitialised (a known false positive).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // The screen on top closes with the route result (a web view, when no
  // reader is open, without one).
  void closeTop(std::optional<FolderNeighbor> next = std::nullopt) {
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it)
      if (!(*it)->closing.isCompleted()) {
        (*it)->closing.complete(std::move(next));
        return;
      }
    closeWeb({});
  }
  // The open web view closes with its route result.
  void closeWeb(const std::optional<QString> &result) {
    for (auto it = pushedWeb.rbegin(); it != pushedWeb.rend(); ++it)
      if (!(*it)->closing.isCompleted()) {
        (*it)->closing.complete(result);
        return;
      }
  }
#pragma GCC diagnostic pop
  int openScreens() const {
    int n = 0;
    for (const auto &p : pushed)
      n += p->closing.isCompleted() ? 0 : 1;
    for (const auto &p : pushedWeb)
      n += p->closing.isCompleted() ? 0 : 1;
    return n;
  }

private:
  class Spinner : public Busy {
  public:
    explicit Spinner(FakeOpenScreens *owner) : owner_(owner) { ++owner_->busyOpen; }
    ~Spinner() override { --owner_->busyOpen; }

  private:
    FakeOpenScreens *owner_;
  };
};

} // namespace parvel::testing
