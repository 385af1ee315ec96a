// The recognition peer of bench/ocr_run as a process of its own: the tests'
// fake service on 127.0.0.1, answering at once. It prints its address on one
// line and serves until its parent goes. Out of the bench's process (and
// session), its work is scheduled apart from the application's threads, as a
// real service's would be.
#include "support/fake_service.h"

#include <QCoreApplication>

#include <cstdio>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() == 1)
    return 1; // the parent went before the line above
  QCoreApplication app(argc, argv);
  parvel::test::FakeService service;
  // The fake keeps every request for the tests to read: here only the last few.
  QObject::connect(&service, &parvel::test::FakeService::requestSeen, &service, [&service] {
    if (service.requests().size() > 8)
      service.clearRequests();
  });
  std::printf("%s\n", qPrintable(service.baseUrl()));
  std::fflush(stdout);
  return app.exec();
}
