/*
 * Covers what start-up decides from its arguments and the screen: whether help was asked for, what
 * the usage text mentions, and where the first window goes. The functions take plain values and
 * return plain values, so no window or application object is needed.
 */
#include "application/shell/command_line.h"

#include <QRect>

#include <gtest/gtest.h>

using namespace parvel;

TEST(CommandLine, HelpIsAskedForByItsTwoSpellingsBeforeAnyPath) {
  // An option counts wherever it stands, even after a path, but must be the whole argument, so
  // "/books/--help" is a path. After "--" everything is taken as a path.
  const struct {
    QStringList args;
    bool help;
  } cases[] = {
      {{}, false},
      {{QStringLiteral("--help")}, true},
      {{QStringLiteral("-h")}, true},
      {{QStringLiteral("/books/a.txt"), QStringLiteral("--help")}, true},
      {{QStringLiteral("--tray")}, false},
      {{QStringLiteral("/books/--help")}, false},
      {{QStringLiteral("--"), QStringLiteral("--help")}, false}, // a file named so
  };
  for (const auto &c : cases)
    EXPECT_EQ(asksForHelp(c.args), c.help) << c.args.join(u' ').toStdString();
}

TEST(CommandLine, UsageNamesThePathsOptionsAndEnvironment) {
  const QString usage = usageText();
  for (const char *word : {"Usage: parvel", "PATH", "--tray", "--help", "PARVEL_SUPPORT_DIR", "TEMP",
                           "XDG_STATE_HOME", "PARVEL_SERVICE_URL"})
    EXPECT_TRUE(usage.contains(QLatin1String(word))) << word;
}

TEST(CommandLine, TheFirstWindowFitsTheScreensFreeArea) {
  const QSize preferred(1100, 800);
  // The second screen starts at x = 1920, so a result computed from the size alone, without the
  // area's origin, would land outside it.
  const struct {
    const char *name;
    QRect available;
  } screens[] = {
      {"1920x1080 with a panel", QRect(0, 27, 1920, 1053)},      {"1280x800", QRect(0, 0, 1280, 800)},
      {"1366x768 with a panel", QRect(0, 0, 1366, 736)},         {"1024x600 netbook", QRect(0, 0, 1024, 600)},
      {"second screen to the right", QRect(1920, 0, 1280, 800)},
  };
  for (const auto &s : screens) {
    SCOPED_TRACE(s.name);
    // The check below demands 8 pixels left, right and below and 40 above. On the 1024x600 screen
    // that leaves at most 1008 by 552 for the window.
    const QRect g = firstWindowGeometry(s.available, preferred);
    // Inside the free area with room for the frame and title bar.
    EXPECT_TRUE(s.available.contains(g.adjusted(-8, -40, 8, 8)))
        << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    EXPECT_LE(g.width(), preferred.width());
    EXPECT_LE(g.height(), preferred.height());
  }
  // Where it fits, the preferred size as it is, centred.
  EXPECT_EQ(firstWindowGeometry(QRect(0, 0, 1920, 1080), preferred).size(), preferred);
  // The window is centred together with its margins, so it sits (40 - 8) / 2 = 16 pixels lower
  // than the window alone would: 555 instead of 539.
  EXPECT_EQ(firstWindowGeometry(QRect(0, 0, 1920, 1080), preferred).center(), QPoint(959, 555));
  // No screen known: the preferred size.
  EXPECT_EQ(firstWindowGeometry(QRect(), preferred).size(), preferred);
}
