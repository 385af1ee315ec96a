/*
 * Saves a reader's place and reading time for one book, through the store and an optional push. A
 * move is held in pending_ until the timer runs out, then goes through saveNow and is followed by
 * a push; a jump calls saveNow directly. Reading time runs through session_, and each finished
 * stretch it hands back is stored as a row. close() sets closed_ first, after which moves and new
 * sessions are refused, and then writes what is left.
 */
#include "application/reader/reading_place.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"

namespace parvel {

PlaceServices placeServices(ProviderContainer &providers) {
  PlaceServices s;
  s.store = providers.read(localStoreProvider);
  // The sync service is asked for when a push is, as the screens did before
  // they shared a place; the container outlives every screen.
  s.push = [&providers] {
    if (const std::shared_ptr<SyncService> sync = providers.read(syncServiceProvider))
      sync->schedulePush();
  };
  return s;
}

ReadingPlace::ReadingPlace(PlaceServices services, QString bookHash, SessionRules rules, Clock clock,
                           QObject *parent)
    : QObject(parent), services_(std::move(services)), hash_(std::move(bookHash)), rules_(rules),
      clock_(std::move(clock)) {
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] {
    if (!pending_)
      return;
    // The spot is taken out before the save, so a move made by a slot of saved() waits for its own
    // save instead of being wiped here.
    const Spot spot = std::move(*pending_);
    pending_.reset();
    // saved() also goes out with false when the row was only kept, and the push is asked for
    // either way.
    guarded([this, &spot] { emit saved(saveNow(spot)); });
    guarded([this] { push(); });
  });
}

ReadingPlace::~ReadingPlace() = default;

Instant ReadingPlace::now() const {
  return clock_ ? clock_() : Instant::now();
}

std::optional<ReadingProgress> ReadingPlace::stored() const {
  return services_.store->progress(hash_);
}

void ReadingPlace::moved(Spot spot) {
  if (closed_)
    return;
  // Only the last spot counts, and start() restarts a running timer: with 500 ms, moves at 0, 300
  // and 600 ms give one save at about 1100 ms.
  pending_ = std::move(spot);
  saveTimer_.start();
}

bool ReadingPlace::saveNow(const Spot &spot) {
  // The row is made now and captured by value, so a write that is kept for later still stores this
  // moment's place. closed_ is not checked because close() saves through here.
  const ReadingProgress p = spot.row(stored());
  // A place the disk refused is kept and written with the next write.
  const bool stored =
      services_.store->writeOrKeep(LocalStore::KeptWrite::place, QStringLiteral("progress:") + hash_,
                                   [p](LocalStore &store) { store.putProgress(p); });
  if (spot.pages)
    savePages(spot.pages->first, spot.pages->second);
  return stored;
}

void ReadingPlace::savePages(int current, int total) {
  services_.store->writeOrKeep(
      LocalStore::KeptWrite::place, QStringLiteral("pages:") + hash_,
      [hash = hash_, current, total](LocalStore &store) { store.putPageCache(hash, current, total); });
}

void ReadingPlace::push() {
  if (services_.push)
    services_.push();
}

void ReadingPlace::storeSession(const std::optional<ReadingSessionRow> &row) {
  if (!row)
    return;
  // The start time in the key keeps two sessions of the same book apart.
  services_.store->writeOrKeep(
      LocalStore::KeptWrite::place,
      QStringLiteral("session:%1:%2").arg(hash_, LocalStore::timeText(row->startedAt)),
      [hash = hash_, row = *row](LocalStore &store) {
        store.addReadingSession(hash, row.startedAt, row.endedAt, row.seconds, row.chars);
      });
}

void ReadingPlace::openSession(qint64 offset) {
  if (!closed_ && !session_.isOpen())
    session_.open(now(), offset);
}

void ReadingPlace::activity(qint64 offset) {
  if (covered_ && rules_.ignoresCoveredActivity)
    return;
  // Under this rule the first activity only opens the session; time is counted from the next one
  // on.
  if (rules_.opensOnActivity && !session_.isOpen()) {
    if (!closed_)
      session_.open(now(), offset);
    return;
  }
  storeSession(session_.touch(now(), offset));
}

void ReadingPlace::flushSession(std::optional<Instant> endedAt) {
  storeSession(session_.flush(endedAt));
}

void ReadingPlace::setCovered(bool covered, qint64 offset) {
  if (covered == covered_ || closed_)
    return;
  if (covered) {
    // This must run before covered_ is set, or activity() could ignore the last stretch.
    if (rules_.countsUntilCovered)
      activity(offset);
    covered_ = true;
    flushSession();
  } else {
    covered_ = false;
    // With opensOnActivity the session waits for the next reading instead of opening on the
    // return.
    if (!rules_.opensOnActivity)
      session_.open(now(), offset);
  }
}

void ReadingPlace::onClose(std::function<void()> step, CloseStep when) {
  (when == CloseStep::beforeSave ? before_ : after_).append(std::move(step));
}

void ReadingPlace::close(const std::function<Closing()> &last) {
  if (closed_)
    return;
  // Set before the steps run, so a step that calls moved(), openSession() or close() again changes
  // nothing.
  closed_ = true;
  for (const std::function<void()> &step : std::as_const(before_))
    guarded(step);
  saveTimer_.stop();
  // The waiting spot is dropped, so a place not saved yet has to come from last().
  pending_.reset();
  Closing closing;
  // Without an answer the defaults hold: no spot, no pages, offset 0, and a push is still asked
  // for.
  if (last)
    guarded([&] { closing = last(); });
  // Each write on its own: a failed position write still lets the session through.
  if (closing.spot)
    guarded([this, &closing] { saveNow(*closing.spot); });
  if (closing.push)
    guarded([this] { push(); });
  guarded([this, &closing] {
    // The last stretch counts unless it was under another screen, or no
    // session was opened by reading.
    if (!(covered_ && rules_.ignoresCoveredActivity) && (session_.isOpen() || !rules_.opensOnActivity))
      storeSession(session_.touch(now(), closing.offset));
    flushSession();
  });
  if (closing.pages)
    guarded([this, &closing] { savePages(closing.pages->first, closing.pages->second); });
  for (const std::function<void()> &step : std::as_const(after_))
    guarded(step);
}

} // namespace parvel
