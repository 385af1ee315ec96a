/*
 * Runs a full sync and only then invalidates libraryProvider, so the next read of the list comes
 * after the sync; without a service nothing is invalidated.
 */
#include "application/shell/sync_now.h"

#include "application/providers/app_providers.h"
#include "data/sync/sync_service.h"

namespace parvel {

QCoro::Task<std::optional<SyncResult>> syncNow(ProviderContainer &ref) {
  const std::shared_ptr<SyncService> sync = ref.read(syncServiceProvider);
  if (!sync)
    co_return std::nullopt;
  QCoro::Task<SyncResult> running = sync->syncAll();
  const SyncResult result = co_await std::move(running);
  ref.invalidate(libraryProvider);
  co_return result;
}

} // namespace parvel
