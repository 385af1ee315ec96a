#pragma once

#include "data/sync/sync_service.h"

namespace parvel {

class LocalStore;

// The store's series rows as the synchronisation reads and writes them.
class StoreSeriesSync : public SeriesSyncStore {
public:
  explicit StoreSeriesSync(LocalStore &store) : store_(store) {}

  std::optional<SeriesRecord> seriesByUuid(const QString &uuid) override;
  void upsertSeriesFromRemote(const SeriesRecord &series) override;

private:
  LocalStore &store_;
};

} // namespace parvel
