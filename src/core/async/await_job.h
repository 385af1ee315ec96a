#pragma once

#include <QCoro/QCoroFuture>
#include <QException>
#include <QFuture>

#include <exception>
#include <type_traits>

namespace parvel {

// Awaits a QtConcurrent job. QtConcurrent wraps every exception that is not a
// QException into QUnhandledException; this hands the awaiting coroutine the
// original one, so callers can catch the system's own error types.
template <typename T> QCoro::Task<T> awaitJob(QFuture<T> future) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await future;
    } else {
      co_return co_await future;
    }
  } catch (const QUnhandledException &e) {
    if (e.exception())
      std::rethrow_exception(e.exception());
    throw;
  }
}

} // namespace parvel
