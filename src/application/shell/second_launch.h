#pragma once

#include "data/platform/file_open_channel.h"

#include <QStringList>

#include <functional>

namespace parvel {

class IncomingFileOpens;

// The running instance's side: every call of a second launch brings the
// window forward; "openFile" with an existing path becomes the pending open.
void answerSecondLaunches(FileOpenChannel &channel, IncomingFileOpens &incoming,
                          std::function<void()> showWindow);

// The second launch's side: hands the first existing path of the command line
// (made absolute: the running instance works in another folder), else the
// first path given, so the running instance tells why it does not open, or
// none, to the running instance, every byte of it kept. False when it did
// not answer.
bool handOverToRunningInstance(const QStringList &args,
                               const QString &channelName = FileOpenChannel::defaultName(),
                               int timeoutMs = 3000);

} // namespace parvel
