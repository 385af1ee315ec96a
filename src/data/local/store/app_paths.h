#pragma once

#include <QString>

namespace parvel {

// The per-user folders. Each can be moved by the environment (PARVEL_SUPPORT_DIR,
// PARVEL_DOCUMENTS_DIR), which is how tests run in temporary folders. The paths
// are absolute, "/"-separated and without a trailing separator; nothing is created.
namespace app_paths {

// The application-support folder that holds "parvel.db" and the caches beside it.
QString supportDir();
// The user's documents folder (where legacy data may lie).
QString documentsDir();

} // namespace app_paths
} // namespace parvel
