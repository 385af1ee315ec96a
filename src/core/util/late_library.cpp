#include "core/util/late_library.h"

#include "core/util/errors.h"

#include <QString>

#include <dlfcn.h>
#include <mutex>

namespace parvel {

void *lateSymbol(const char *soname, const char *symbol) {
  // dlopen and dlerror are not safe to interleave between threads.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  void *handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw AppError(QStringLiteral("Cannot load %1: %2")
                       .arg(QString::fromLatin1(soname), QString::fromLocal8Bit(::dlerror())));
  // The handle is kept: what was resolved from it is used for the rest of the process.
  ::dlerror();
  void *address = ::dlsym(handle, symbol);
  if (!address)
    throw AppError(
        QStringLiteral("Cannot find %1 in %2").arg(QString::fromLatin1(symbol), QString::fromLatin1(soname)));
  return address;
}

} // namespace parvel
