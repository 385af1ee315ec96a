#pragma once
// Freedesktop desktop entries: the per-user files that stand for the start
// with the system and the open-with registration on Linux.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// $XDG_CONFIG_HOME and $XDG_DATA_HOME, with their defaults below the home folder.
QString xdgConfigHome();
QString xdgDataHome();

// One argument of an Exec key, quoted where the format asks for it.
QString desktopExecArgument(const QString &arg);
// The Exec arguments back from a key's value (field codes stay as they are).
QStringList desktopExecArguments(const QString &execValue);

// A value of the string type, escaped for writing and read back.
QString desktopEscape(const QString &value);
QString desktopUnescape(const QString &value);

// The keys of the "[Desktop Entry]" group, in file order, values unescaped.
using DesktopKeys = QList<QPair<QString, QString>>;
std::optional<DesktopKeys> readDesktopEntry(const QString &path);
std::optional<QString> desktopValue(const DesktopKeys &keys, const QString &key);

// Writes the group atomically, creating the folder; fails with AppError.
void writeDesktopEntry(const QString &path, const DesktopKeys &keys);

} // namespace parvel
