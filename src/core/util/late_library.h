#pragma once
// System libraries only one feature uses (libzip for writing archives) are
// opened on that feature's first use instead of being linked: each linked
// library is mapped and relocated at every start, before the first window,
// whether the feature is used or not.

namespace parvel {

// The address of `symbol` in the library named by its soname, which is
// opened the first time and stays open. Throws AppError naming the library
// and the symbol when either cannot be found.
void *lateSymbol(const char *soname, const char *symbol);

} // namespace parvel

// The function `fn` (its plain C name) of the library, typed as its header
// declares it.
#define PARVEL_LATE_FUNCTION(soname, fn) reinterpret_cast<decltype(&fn)>(::parvel::lateSymbol(soname, #fn))
