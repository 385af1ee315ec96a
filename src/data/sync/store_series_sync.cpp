#include "data/sync/store_series_sync.h"

#include "data/local/store/local_store.h"

namespace parvel {

std::optional<remote::SeriesRecord> StoreSeriesSync::seriesByUuid(const QString &uuid) {
  const std::optional<SeriesInfo> s = store_.seriesByUuid(uuid);
  if (!s)
    return std::nullopt;
  return remote::SeriesRecord{s->uuid,         s->title,        s->unitCount, s->lastUnitIndex,
                              s->lastUnitName, s->lastUnitHash, s->deleted,   s->updatedAt};
}

void StoreSeriesSync::upsertSeriesFromRemote(const remote::SeriesRecord &s) {
  store_.upsertSeriesFromRemote(RemoteSeries{s.uuid, s.title, s.unitCount, s.lastUnitIndex, s.lastUnitName,
                                             s.lastUnitHash, s.deleted, LocalStore::timeText(s.updatedAt)});
}

} // namespace parvel
