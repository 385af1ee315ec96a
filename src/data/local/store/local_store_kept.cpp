// LocalStore: the reader's own writes (position, notes, settings), kept and
// tried again when the database refuses them.
#include "data/local/store/local_store.h"

#include "core/util/app_log.h"
#include "data/local/store/sqlite_db.h"

namespace parvel {

namespace {

// Kept writes are small closures; past this many the oldest go (a disk that
// stays full for a whole session must not grow memory without end).
constexpr qsizetype kMaxKept = 512;

} // namespace

void LocalStore::setWriteFailureHandler(WriteFailureHandler handler) {
  onWriteFailure_ = std::move(handler);
}

bool LocalStore::writeOrKeep(KeptWrite kind, const QString &key, std::function<void(LocalStore &)> write) {
  // A failed write of the same record is replaced by this newer one.
  for (qsizetype i = 0; i < kept_.size(); ++i) {
    if (kept_[i].kind == kind && kept_[i].key == key) {
      kept_.removeAt(i);
      break;
    }
  }
  kept_.append({kind, key, std::move(write)});
  std::optional<std::exception_ptr> firstError;
  KeptWrite firstKind = kind;
  bool stored = false;
  QList<Kept> still;
  const QList<Kept> due = std::exchange(kept_, {});
  for (const Kept &k : due) {
    try {
      k.write(*this);
      if (&k == &due.last())
        stored = true;
    } catch (const SqlError &) {
      // Refused by the database (full, read-only, busy): tried again later.
      ++refused_;
      if (!firstError) {
        firstError = std::current_exception();
        firstKind = k.kind;
      }
      still.append(k);
    } catch (...) {
      // Anything else would fail the same way again: told, and dropped.
      ++refused_;
      if (!firstError) {
        firstError = std::current_exception();
        firstKind = k.kind;
      }
    }
  }
  // Writes kept while these ran (a handler's own) stay after them.
  still.append(kept_);
  kept_ = std::move(still);
  while (kept_.size() > kMaxKept) {
    appLogf(QStringLiteral("a write kept after a failure was dropped: %1"), kept_.first().key);
    kept_.removeFirst();
  }
  if (!firstError) {
    if (writesFailing_)
      appLog(QStringLiteral("writes stored again"));
    writesFailing_ = false;
    return stored;
  }
  if (writesFailing_)
    return stored;
  writesFailing_ = true;
  try {
    std::rethrow_exception(*firstError);
  } catch (const std::exception &e) {
    appLogf(QStringLiteral("write not stored, kept to try again: %1"), errorText(e));
    if (onWriteFailure_) {
      try {
        onWriteFailure_(firstKind, e);
      } catch (...) {
      }
    }
  } catch (...) {
  }
  return stored;
}

} // namespace parvel
