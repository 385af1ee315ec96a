/*
 * Installs an empty SIGPIPE handler for the whole process; SA_RESTART lets restartable system
 * calls resume after it.
 */
#include "application/shell/broken_pipes.h"

#include <csignal>

namespace parvel {

namespace {

void onBrokenPipe(int) {}

} // namespace

void keepBrokenPipesFromEndingTheProcess() {
  struct sigaction sa = {};
  sa.sa_handler = onBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &sa, nullptr);
}

} // namespace parvel
