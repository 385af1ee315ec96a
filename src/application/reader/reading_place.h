#pragma once
// Where a reader is in a book, kept the same way by every reading screen (the
// text reader, the image viewer, the web layout): the progress row saved a
// moment after the last move or at once after a jump, the reading sessions
// with their idle split and their minimum, the page position the books tab
// shows, and the push that carries all of it to the server. A screen reports
// where it is and that it is being read; closing it is one call, which runs
// the screen's own teardown steps around the last save.

#include "application/reader/reading_session.h"
#include "core/util/instant.h"
#include "domain/models/reading_progress.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace parvel {

class LocalStore;
class ProviderContainer;

// What the place writes through: the store, and the push of changed records
// (none: nothing is pushed).
struct PlaceServices {
  LocalStore *store = nullptr;
  std::function<void()> push;
};

// The application's store and sync service.
PlaceServices placeServices(ProviderContainer &providers);

class ReadingPlace : public QObject {
  Q_OBJECT
public:
  using Clock = std::function<Instant()>;
  // The row to store, made from the one stored now: what the screen does not
  // own (the text offset of an image book, the page of a text) is kept from it.
  using Row = std::function<ReadingProgress(const std::optional<ReadingProgress> &stored)>;
  // Where the screen is: its row, and the page and total the books tab shows
  // when the screen saves them with its place.
  struct Spot {
    Row row;
    std::optional<std::pair<int, int>> pages;
  };

  // Where the screens' sessions differ.
  struct SessionRules {
    // The session opens at the first reading, not when the screen opens or
    // comes back to the front.
    bool opensOnActivity = false;
    // Being covered first counts the time up to that moment.
    bool countsUntilCovered = false;
    // Nothing done while covered counts.
    bool ignoresCoveredActivity = false;
  };

  // What the close saves last.
  struct Closing {
    std::optional<Spot> spot;                 // the place not saved yet
    qint64 offset = 0;                        // where the last reading was
    std::optional<std::pair<int, int>> pages; // the page and total, saved in any case
    bool push = true;                         // false when nothing was shown
  };

  enum class CloseStep { beforeSave, afterSave };

  static constexpr int kSaveDelayMs = 500;

  // Nothing is read or written yet; the session opens with openSession().
  ReadingPlace(PlaceServices services, QString bookHash, SessionRules rules, Clock clock = {},
               QObject *parent = nullptr);
  ~ReadingPlace() override;

  const QString &bookHash() const { return hash_; }
  Instant now() const;
  // The progress stored for the book.
  std::optional<ReadingProgress> stored() const;

  // The screen moved: the spot is saved once no move followed for the save
  // delay, then a push is asked for. Its values are those of this move.
  void moved(Spot spot);
  // Saves at once, without a push (a jump). A row the disk refused is kept
  // and written with the next write: true when it was stored now.
  bool saveNow(const Spot &spot);
  // The page and total the books tab shows for the book.
  void savePages(int current, int total);
  // Asks for a push of the changed records.
  void push();
  bool savePending() const { return saveTimer_.isActive(); }
  QTimer &saveTimer() { return saveTimer_; }
  void setSaveDelay(std::chrono::milliseconds delay) { saveTimer_.setInterval(delay); }

  // Sessions. The offset counts characters read (0 where a screen has none).
  void openSession(qint64 offset = 0);
  // The reader reads here: active time, and the split after a long pause.
  void activity(qint64 offset = 0);
  // Stores the open session when it is long enough, and closes it.
  void flushSession(std::optional<Instant> endedAt = std::nullopt);
  // Another screen covers this one, or it is in front again.
  void setCovered(bool covered, qint64 offset = 0);
  bool covered() const { return covered_; }
  const ReadingSessionTracker &session() const { return session_; }

  // A teardown step of the screen that close() runs, before or after its
  // own save, in the order they were added.
  void onClose(std::function<void()> step, CloseStep when = CloseStep::beforeSave);
  // The screen closes: its steps, then what `last` answers once they ran (the
  // last save, the push, the session and the page position, each on its own
  // so one failing lets the others through), then the steps after the save.
  // Once; afterwards nothing is saved or counted.
  void close(const std::function<Closing()> &last = {});
  bool closed() const { return closed_; }

signals:
  // The debounced save wrote (or kept) its row.
  void saved(bool stored);

private:
  void storeSession(const std::optional<ReadingSessionRow> &row);

  PlaceServices services_;
  QString hash_;
  SessionRules rules_;
  Clock clock_;
  QTimer saveTimer_;
  std::optional<Spot> pending_;
  ReadingSessionTracker session_;
  bool covered_ = false;
  QList<std::function<void()>> before_;
  QList<std::function<void()>> after_;
  bool closed_ = false;
};

} // namespace parvel
