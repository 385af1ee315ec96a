#include "core/util/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace parvel {

namespace {

// Five steps: of a CPU shared with the GUI thread, the GUI thread gets three
// quarters.
constexpr int kNiceSteps = 5;

// A nice value is per thread on Linux: PRIO_PROCESS with a thread's id.
id_t thisThread() {
  return id_t(::syscall(SYS_gettid));
}

} // namespace

void runThisThreadBehindTheGui() {
  // The batch policy: the GUI thread is not preempted by it as it wakes.
  sched_param none{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &none);
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thisThread());
  if (errno == 0)
    (void)::setpriority(PRIO_PROCESS, thisThread(), std::min(19, now + kNiceSteps));
}

int thisThreadsNiceValue() {
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, thisThread());
  return errno == 0 ? now : 0;
}

bool thisThreadRunsAsBatch() {
  int policy = 0;
  sched_param param{};
  return ::pthread_getschedparam(::pthread_self(), &policy, &param) == 0 && policy == SCHED_BATCH;
}

} // namespace parvel
