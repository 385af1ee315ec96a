/*
 * Both ends of a second launch: the new process sends one "openFile" call over the channel, and
 * the running one handles it and then shows its window.
 */
#include "application/shell/second_launch.h"

#include "application/async/spawn.h"
#include "application/shell/incoming_file_opens.h"

namespace parvel {

void answerSecondLaunches(FileOpenChannel &channel, IncomingFileOpens &incoming,
                          std::function<void()> showWindow) {
  // With incoming as the context object, Qt drops the connection when it is destroyed, so the
  // captured reference is not used after that.
  QObject::connect(
      &channel, &FileOpenChannel::callReceived, &incoming,
      [&incoming, showWindow = std::move(showWindow)](const QString &method, const QJsonValue &arg) {
        guarded([&] {
          incoming.handleCall(method, arg);
          if (showWindow)
            showWindow();
        });
      });
}

bool handOverToRunningInstance(const QStringList &args, const QString &channelName, int timeoutMs) {
  // A path that does not open is handed over too: the running window says why.
  const IncomingLook look = IncomingFileOpens::look(argumentsWithoutTray(args));
  // An openable path wins over a refused one; with neither, a null value is sent.
  std::optional<QString> path = look.openable;
  if (!path && look.refusal)
    path = look.refusal->path;
  return FileOpenChannel::send(channelName, QStringLiteral("openFile"),
                               path ? QJsonValue(*path) : QJsonValue(), timeoutMs);
}

} // namespace parvel
