#include "core/util/errors.h"
#include "core/util/late_library.h"

#include <gtest/gtest.h>

#include <string.h>

using namespace parvel;

TEST(LateLibrary, ResolvesAFunctionAsItsHeaderDeclaresIt) {
  auto length = PARVEL_LATE_FUNCTION("libc.so.6", strlen);
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("parvel"), 6u);
}

// What cannot be found fails with an error that names it, every time it is
// asked (nothing half-loaded is kept), never with a crash.
TEST(LateLibrary, AMissingLibraryOrSymbolIsAnErrorNamingIt) {
  struct Case {
    const char *soname, *symbol, *named;
  } cases[] = {
      {"libparvel-not-there.so.9", "anything", "libparvel-not-there.so.9"},
      {"libc.so.6", "parvel_no_such_function", "parvel_no_such_function"},
  };
  for (const Case &c : cases)
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        lateSymbol(c.soname, c.symbol);
        ADD_FAILURE() << c.soname << " " << c.symbol << " was found";
      } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String(c.named))) << e.what();
      }
    }
}
