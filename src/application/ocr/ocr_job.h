#pragma once
// Sends the pages of one source to one recognition provider, one after the
// other: skips pages already known, retries passing failures twice (after 2 s
// and 4 s), gives a page up after its third, pauses after every sent page,
// and stops between pages when cancelled (or at once, when the caller also
// aborts the provider's request in flight).

#include <QByteArray>
#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class OcrProvider;

// The job's waits; tests inject one they move by hand.
class OcrClock {
public:
  virtual ~OcrClock() = default;
  virtual QCoro::Task<> sleep(std::chrono::milliseconds duration) = 0;
};
std::shared_ptr<OcrClock> systemOcrClock();

struct OcrPageInput {
  QString name; // unique within the source; the key of the results
  std::function<QCoro::Task<QByteArray>()> load;
};

// One event of a run: a page event (page set), a failure event (failed set),
// the cancellation event or the final event.
struct OcrProgress {
  int done = 0;
  int total = 0;
  std::optional<QString> page;
  std::optional<QString> failed;
  bool cancelled = false;
  bool finished = false;

  bool operator==(const OcrProgress &) const = default;
};

class OcrJob {
public:
  static constexpr std::chrono::milliseconds kPause{400};

  OcrJob(std::shared_ptr<OcrProvider> provider, QList<OcrPageInput> pages, QHash<QString, QString> results,
         QString lang = QStringLiteral("ko"), std::chrono::milliseconds pause = kPause,
         std::shared_ptr<OcrClock> clock = systemOcrClock());

  // The events of the one run, in order; a failure that ends the run is
  // thrown from the generator. Destroying the generator at an event stops the
  // job there. The job must outlive the generator.
  QCoro::AsyncGenerator<OcrProgress> run();
  // Takes effect when the job comes to its next page.
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }

  // The page texts in page order, each followed by an empty line, with a
  // marker line "===== 001 (name) =====" ahead of each when asked; pages
  // without text are left out, marker included.
  QString assemble(bool markers) const;
  // The same over page names and texts; safe on any thread.
  static QString assemble(const QStringList &names, const QHash<QString, QString> &results, bool markers);
  QStringList pageNames() const;

  const QHash<QString, QString> &results() const { return results_; }
  const QList<OcrPageInput> &pages() const { return pages_; }
  OcrProvider &provider() const { return *provider_; }

private:
  std::shared_ptr<OcrProvider> provider_;
  QList<OcrPageInput> pages_;
  QHash<QString, QString> results_;
  QString lang_;
  std::chrono::milliseconds pause_;
  std::shared_ptr<OcrClock> clock_;
  bool cancelled_ = false;
};

} // namespace parvel
