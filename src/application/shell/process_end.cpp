#include "application/shell/process_end.h"

#include "core/util/app_log.h"

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace parvel {

int endProcessAfterJobs(int code, std::chrono::milliseconds grace) {
  QThreadPool *pool = QThreadPool::globalInstance();
  if (pool->waitForDone(int(grace.count())))
    return code; // the log's last entries are synced as the process exits
  // The application object's teardown would wait for the pool without end.
  appLog(QStringLiteral("QUIT without waiting for %1 running job(s)").arg(pool->activeThreadCount()));
  std::fflush(nullptr);
  waitForAppLogSync(std::chrono::seconds(1)); // _Exit runs no exit handler
  std::_Exit(code);
}

} // namespace parvel
