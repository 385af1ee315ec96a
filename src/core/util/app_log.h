#pragma once

#include "core/util/instant.h"

#include <QString>
#include <QStringList>

namespace parvel {

// Appends one entry ("[" local time "] " message "\n") to the application log
// and flushes it to disk before returning. Safe from any thread; a failed write
// is dropped silently, so callers never have to care.
void appLog(const QString &message);

// "parvel_errors.log" in $TEMP, else in the system temporary folder; read once
// on first use, so a later change of TEMP has no effect.
QString appLogPath();

// The log file for a given TEMP value; an empty value means unset.
QString appLogPathFor(const QString &tempDir);

// One entry as appLog writes it: "[2024-05-01T13:45:07.123] message\n", with
// three more digits when the microseconds are not zero, without a zone.
QString formatLogEntry(Instant at, const QString &message);

// Appends text to the file at path in one write and syncs it; false on failure.
bool appendToLog(const QString &path, const QString &text);

// The start-up line: "START pid=<pid> args=[a, b]".
QString startLogLine(qint64 pid, const QStringList &args);

} // namespace parvel
