#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

namespace parvel {

// The arguments after the program's name, each with every byte of it kept
// (see native_names): a name that is not UTF-8 stays that name.
QStringList commandLineArguments(int argc, const char *const *argv);

// True when the arguments ask for the usage text ("--help" or "-h"), which
// is printed instead of starting.
bool asksForHelp(const QStringList &args);

// What `parvel --help` prints: the paths it takes, its options and the
// environment it reads.
QString usageText();

// The window's first place on a screen whose free area is `available`: the
// preferred size where it fits, else shrunk to fit with a margin for the
// window frame, centred in that area.
QRect firstWindowGeometry(const QRect &available, QSize preferred);

} // namespace parvel
