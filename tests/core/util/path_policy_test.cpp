// Path comparison: exact, with folder containment by whole components.
#include "core/util/path_policy.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::path_policy;

namespace {

// Each row gives one folder and path with both answers. A direct child is also inside, while
// /lib/sub/a.txt is inside /lib but not directly, as another component lies between.
// /library/a.txt starts with the letters of /lib yet stays outside, because the match must end at
// a slash.
TEST(PathPolicy, ContainmentIsByWholeComponentsAndExact) {
  const struct {
    const char16_t *folder;
    const char16_t *path;
    bool inside;
    bool directly;
  } cases[] = {
      {u"/lib", u"/lib/a.txt", true, true},
      {u"/lib/", u"/lib/a.txt", true, true},
      {u"/lib", u"/lib/sub/a.txt", true, false},
      {u"/lib", u"/library/a.txt", false, false},
      {u"/lib", u"/lib", false, false},
      {u"/lib", u"/lib/", false, false},
      {u"/lib", u"/LIB/a.txt", false, false},
      {u"/Lib", u"/lib/a.txt", false, false},
      {u"/", u"/a.txt", true, true},
      {u"/", u"/a/b.txt", true, false},
      {u"", u"/a.txt", false, false},
      {u"/lib", u"relative/a.txt", false, false},
  };
  for (const auto &c : cases) {
    const QStringView folder(c.folder), path(c.path);
    EXPECT_EQ(isInside(folder, path), c.inside)
        << folder.toString().toStdString() << " " << path.toString().toStdString();
    EXPECT_EQ(isDirectlyInside(folder, path), c.directly)
        << folder.toString().toStdString() << " " << path.toString().toStdString();
  }
  EXPECT_TRUE(pathsEqual(u"/a/B", u"/a/B"));
  EXPECT_FALSE(pathsEqual(u"/a/B", u"/a/b"));
  // The key keeps the case, so two paths that differ only in case get different keys.
  EXPECT_EQ(pathKey(u"/Mixed/Case"), QStringLiteral("/Mixed/Case"));
  EXPECT_EQ(withoutTrailingSlash(u"/a/"), u"/a");
  // The root's only slash stays: stripping it would leave an empty folder, which contains nothing
  // according to the table.
  EXPECT_EQ(withoutTrailingSlash(u"/"), u"/");
}

} // namespace
