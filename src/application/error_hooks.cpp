/*
 * Puts two process-wide hooks in front of those already set, one for Qt's messages and one for
 * std::terminate. Each writes to the application log first and then passes control to the handler
 * saved at installation. frameworkErrorEntry alone decides which Qt messages are logged and how
 * they look.
 */
#include "application/error_hooks.h"

#include "application/async/spawn.h"
#include "core/util/app_log.h"

#include <atomic>
#include <exception>

namespace parvel {

namespace {

QtMessageHandler g_previous = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<bool> g_installed{false};

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  const QString entry = frameworkErrorEntry(type, context, message);
  if (!entry.isEmpty())
    appLog(entry);
  // Messages that give no log entry, such as debug ones, are still passed on.
  if (g_previous)
    g_previous(type, context, message);
}

[[noreturn]] void terminateHandler() {
  if (std::exception_ptr error = std::current_exception())
    reportUncaught(error);
  else
    appLog(QStringLiteral("TERMINATE:\nstd::terminate without an exception\n"));
  if (g_previousTerminate)
    g_previousTerminate();
  // A terminate handler must not return, so this stands behind a previous one that is null or
  // comes back.
  std::abort();
}

} // namespace

QString frameworkErrorEntry(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  QString label;
  switch (type) {
  case QtWarningMsg:
    label = QStringLiteral("QT WARNING:");
    break;
  case QtCriticalMsg:
    label = QStringLiteral("QT CRITICAL:");
    break;
  case QtFatalMsg:
    label = QStringLiteral("QT FATAL:");
    break;
  case QtDebugMsg:
  case QtInfoMsg:
    return {};
  }
  // Qt's messages quote file names and other outside text.
  QString report = logValue(message);
  if (context.file)
    report += QStringLiteral("\n  at %1:%2").arg(logValue(context.file)).arg(context.line);
  if (context.function)
    report += QStringLiteral("\n  in %1").arg(logValue(context.function));
  if (context.category && qstrcmp(context.category, "default") != 0)
    report += QStringLiteral("\n  category %1").arg(logValue(context.category));
  return label + QLatin1Char('\n') + report + QLatin1Char('\n');
}

void installErrorHooks() {
  // Installing twice would save these handlers as their own predecessors, and they would then call
  // themselves without end.
  if (g_installed.exchange(true))
    return;
  g_previous = qInstallMessageHandler(messageHandler);
  g_previousTerminate = std::set_terminate(terminateHandler);
}

} // namespace parvel
