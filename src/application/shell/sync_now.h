#pragma once

#include "domain/models/sync_result.h"

#include <QCoroTask>

#include <optional>

namespace parvel {

class ProviderContainer;

// The full sync the person asks for (the home screen's button): a run already
// going is shared, and the library list is read again after it. None when
// there is no sync service.
QCoro::Task<std::optional<SyncResult>> syncNow(ProviderContainer &ref);

} // namespace parvel
