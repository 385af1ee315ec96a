#pragma once

#include "core/util/instant.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <type_traits>

namespace parvel {

// Appends one entry ("[" local time "] " message "\n") to the application log:
// it is in the file when this returns, so a crash of the process loses none,
// and a thread of the log's own syncs it to disk at once, so that no caller
// (the GUI thread least) waits for the disk. Safe from any thread; a failed
// write is dropped silently, so callers never have to care.
void appLog(const QString &message);

// Waits until every entry appLog wrote so far is synced to disk, at most for
// the limit (before the process ends); false when the limit ran out.
bool waitForAppLogSync(std::chrono::milliseconds limit);

// One value from outside (a file name, an argument, an error text) as it goes
// into an entry: control characters, line and paragraph separators and
// direction overrides become escapes ("\n", "\t", "\x1b", "\u202e"), a byte
// of a name that is not UTF-8 (see native_names) is written as "\xff" and a
// backslash is doubled, so a value can never end an entry or forge the next.
QString logValue(QStringView value);
inline QString logValue(const QString &value) {
  return logValue(QStringView(value));
}
inline QString logValue(const char *value) {
  return logValue(QString::fromUtf8(value));
}
template <typename T>
requires std::is_arithmetic_v<T> QString logValue(T value) {
  if constexpr (std::is_same_v<T, bool>)
    return value ? QStringLiteral("true") : QStringLiteral("false");
  else
    return QString::number(value);
}

// appLog of a fixed message (which may span several lines) with "%1".."%n"
// filled by escaped values in one pass, so a value holding "%2" stays text.
template <typename... Values> void appLogf(const QString &format, const Values &...values) {
  appLog(format.arg(logValue(values)...));
}

// "parvel_errors.log" in $TEMP, else in the user's own state folder (see
// appLogDirFor); read once on first use, so a later change of TEMP has no
// effect. The file is written only when it is the user's own plain file,
// never through a link.
QString appLogPath();

// The log file for a given TEMP value; an empty value means unset.
QString appLogPathFor(const QString &tempDir);

// The log's folder when TEMP is unset: $XDG_STATE_HOME/parvel, else
// ~/.local/state/parvel, else $XDG_RUNTIME_DIR/parvel (relative values are
// ignored); empty when none is known.
QString appLogDirFor(const QString &stateHome, const QString &home, const QString &runtimeDir);

// One entry as appLog writes it: "[2024-05-01T13:45:07.123] message\n", with
// three more digits when the microseconds are not zero, without a zone.
QString formatLogEntry(Instant at, const QString &message);

// Appends text to the file at path in one write and syncs it; false on failure.
bool appendToLog(const QString &path, const QString &text);

// The start-up line: "START pid=<pid> args=[a, b]", each argument escaped.
QString startLogLine(qint64 pid, const QStringList &args);

} // namespace parvel
