#include "application/shell/second_launch.h"

#include "application/async/spawn.h"
#include "application/shell/incoming_file_opens.h"

namespace parvel {

void answerSecondLaunches(FileOpenChannel &channel, IncomingFileOpens &incoming,
                          std::function<void()> showWindow) {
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
  const auto path = IncomingFileOpens::firstExistingFile(argumentsWithoutTray(args));
  return FileOpenChannel::send(channelName, QStringLiteral("openFile"),
                               path ? QJsonValue(*path) : QJsonValue(), timeoutMs);
}

} // namespace parvel
