#pragma once

#include <QtGlobal>

namespace parvel {

// Asks the system to back a large buffer with huge pages where it allows
// that: mapping tens of megabytes in 4 KiB pages can cost more than the work
// done in them. Buffers below 16 MiB are left alone; nothing else changes.
void preferHugePages(void *data, qsizetype bytes);

} // namespace parvel
