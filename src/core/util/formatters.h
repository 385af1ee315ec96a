#pragma once

#include "core/util/instant.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace parvel {

// The short "last read" label of the library list, by calendar days between
// the two local dates: the clock "HH:mm" for today or later, "어제 HH:mm",
// "{n}일 전" up to six days, else "yyyy.MM.dd". The time is shown in the time
// zone of now.
QString formatLastRead(Instant time, const QDateTime &now);
QString formatLastRead(Instant time); // now = the current local time

// "jpg", "png", "gif", "bmp", "webp" or "tiff" from the first bytes; none for
// anything else or for fewer than 12 bytes.
std::optional<QString> sniffImageFormat(QByteArrayView bytes);

} // namespace parvel
