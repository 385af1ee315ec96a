#pragma once

#include <QString>

namespace parvel {

// Appends one entry to the application log; never fails. Every diagnostic of
// the shell goes through here so the log has one writer.
void logLine(const QString &message);

// The log file the entries go to.
QString logFilePath();

} // namespace parvel
