/*
 * Adapts the local store's series rows to the interface the sync service reads and writes: a
 * lookup converts the row it finds, while an upsert passes through unchanged.
 */
#include "data/sync/store_series_sync.h"

#include "data/local/store/local_store.h"

namespace parvel {

std::optional<remote::SeriesRecord> StoreSeriesSync::seriesByUuid(const QString &uuid) {
  const std::optional<SeriesInfo> s = store_.seriesByUuid(uuid);
  if (!s)
    return std::nullopt;
  // Filled by position, so this order must follow the fields of SeriesRecord.
  return SeriesRecord{s->uuid,         s->title,        s->unitCount, s->lastUnitIndex,
                      s->lastUnitName, s->lastUnitHash, s->deleted,   s->updatedAt};
}

void StoreSeriesSync::upsertSeriesFromRemote(const SeriesRecord &s) {
  store_.upsertSeriesFromRemote(s);
}

} // namespace parvel
