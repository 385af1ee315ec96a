/*
 * Writes an exception that nobody handled to the application log, with its demangled type name as
 * the origin. A null pointer is logged as an unknown error with an empty origin.
 */
#include "application/async/spawn.h"

#include "core/util/app_log.h"
#include "core/util/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace parvel {

namespace {
QString typeName(const std::type_info &type) {
  int status = 0;
  // The demangled name is allocated with malloc, so the unique_ptr releases it with free; when
  // demangling fails the raw name is used.
  std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                               std::free);
  return QString::fromUtf8(status == 0 && name ? name.get() : type.name());
}
} // namespace

void reportUncaught(std::exception_ptr error) {
  QString text;
  QString origin;
  try {
    if (error)
      std::rethrow_exception(error);
    text = QStringLiteral("unknown error");
  } catch (const std::exception &e) {
    text = errorText(e);
    origin = typeName(typeid(e));
  } catch (...) {
    text = QStringLiteral("unknown error");
    // Gives a type even for things not derived from std::exception: throw 42 is logged as int.
    if (const std::type_info *t = abi::__cxa_current_exception_type())
      origin = typeName(*t);
  }
  // C++ keeps no stack of a caught exception; its type is what is left to tell.
  appLog(QStringLiteral("UNCAUGHT: ") + logValue(text) + QLatin1Char('\n') + QStringLiteral("(thrown as ") +
         origin + QStringLiteral(")\n"));
}

} // namespace parvel
