#include "presentation/ui/font_set_up.h"

#include <dlfcn.h>
#include <thread>

namespace parvel {

namespace {

// Joined before the process ends, whoever waited or not.
struct SetUp {
  std::thread thread;
  ~SetUp() { awaitFontSetUp(); }
};

SetUp &setUp() {
  static SetUp s;
  return s;
}

} // namespace

void startFontSetUpAside() {
  SetUp &s = setUp();
  if (s.thread.joinable())
    return;
  // The toolkit's own fontconfig, already loaded with it; looked up rather
  // than linked, as the toolkit may render text without it.
  using Init = int (*)();
  const auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit"));
  if (init)
    s.thread = std::thread(init);
}

void awaitFontSetUp() {
  SetUp &s = setUp();
  if (s.thread.joinable())
    s.thread.join();
}

} // namespace parvel
