#pragma once

namespace parvel {

// The CPUs this process may run on (its affinity mask), at least 1.
int usableCpus();

} // namespace parvel
