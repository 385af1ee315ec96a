#pragma once

#include <QString>
#include <QtGlobal>

namespace parvel {

// Sends the framework's warnings and errors to the application log and then on
// to the handler that was installed before; a terminate is logged before the
// process ends. Installed once, first thing in main.
void installErrorHooks();

// The log entry of one framework message: an upper-case label ending in a
// colon, a line break, the full report and a line break. Empty for messages
// that are not logged (debug and info).
QString frameworkErrorEntry(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace parvel
