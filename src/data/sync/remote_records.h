#pragma once

#include "core/util/instant.h"
#include "domain/models/book.h"
#include "domain/models/bookmark.h"
#include "domain/models/highlight.h"
#include "domain/models/reading_progress.h"
#include "domain/models/series_record.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The records that cross the wire to the product's service, in both
// directions: snake_case keys, UTC ISO-8601 times, flags as the integers 0 and
// 1. Readers throw FormatError when a required member is missing or a member
// has the wrong kind; a missing or null optional member takes its default.
namespace parvel::remote {

// A book as the service sends it. The local record is built from it by the
// sync service, which decides which fields apply.
struct PulledBook {
  QString hash;
  QString title;
  BookKind type = BookKind::text;
  qint64 charCount = 0;
  QString encoding = QStringLiteral("utf-8");
  bool hasFile = false;
  std::optional<QString> readingDir;
  Instant updatedAt;
};

// The series record is the domain's own; its wire form is below.
using SeriesRecord = parvel::SeriesRecord;

QJsonObject bookRecord(const Book &book);
QJsonObject progressRecord(const ReadingProgress &progress);
QJsonObject bookmarkRecord(const Bookmark &bookmark);
QJsonObject highlightRecord(const Highlight &highlight);
QJsonObject seriesRecord(const SeriesRecord &series);
// A stored session ("device", "started_at", "ended_at", "seconds", "chars",
// "book_hash"), its device filled in when empty (sessions stored before devices
// were recorded: the earlier version's name).
QJsonObject sessionRecord(const QJsonObject &stored, const QString &deviceName);

PulledBook readBook(const QJsonObject &m);
ReadingProgress readProgress(const QJsonObject &m); // no page name
Bookmark readBookmark(const QJsonObject &m);
Highlight readHighlight(const QJsonObject &m);
SeriesRecord readSeries(const QJsonObject &m);

} // namespace parvel::remote
