/*
 * Carries sync data over the service's HTTP interface: a push posts six lists of records as one
 * JSON object, and a pull turns the answer back into such lists. Records stay raw JSON here, with
 * only their containers checked; reading their fields is left to the caller. Book files travel
 * separately under their content hash, which is checked before it enters a request path.
 */
#include "data/sync/sync_backend.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrlQuery>

namespace parvel {

namespace {

QJsonArray toArray(const QList<QJsonObject> &list) {
  QJsonArray a;
  for (const QJsonObject &o : list)
    a.append(o);
  return a;
}

QList<QJsonObject> listOf(const QJsonObject &answer, const char *key) {
  const QJsonValue v = answer.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull())
    return {};
  if (!v.isArray())
    throw FormatError(QStringLiteral("sync state: \"%1\" is not a list").arg(QLatin1String(key)));
  QList<QJsonObject> out;
  const QJsonArray a = v.toArray();
  out.reserve(a.size());
  for (const QJsonValue &e : a) {
    // One bad element rejects the whole answer, so the caller never merges part of a state.
    if (!e.isObject())
      throw FormatError(
          QStringLiteral("sync state: an element of \"%1\" is not an object").arg(QLatin1String(key)));
    out.append(e.toObject());
  }
  return out;
}

// The hash becomes part of a request path, so it must be exactly a content hash.
QString checkedHash(const QString &hash) {
  // The anchors cover the whole string: "$" would also accept a trailing newline. 63 digits or an
  // upper-case "A" fail.
  static const QRegularExpression re(QStringLiteral("\\A[0-9a-f]{64}\\z"));
  if (!re.match(hash).hasMatch())
    throw FormatError(tr(QStringLiteral("책 식별값이 올바르지 않습니다")));
  return hash;
}

} // namespace

bool PushPayload::isEmpty() const {
  // Must name the same lists as toJson(): push() sends nothing when this is true, so records in a
  // list left out here could stay unsent.
  return books.isEmpty() && progress.isEmpty() && bookmarks.isEmpty() && highlights.isEmpty() &&
         series.isEmpty() && sessions.isEmpty();
}

QJsonObject PushPayload::toJson() const {
  return QJsonObject{
      {QStringLiteral("books"), toArray(books)},         {QStringLiteral("progress"), toArray(progress)},
      {QStringLiteral("bookmarks"), toArray(bookmarks)}, {QStringLiteral("highlights"), toArray(highlights)},
      {QStringLiteral("series"), toArray(series)},       {QStringLiteral("sessions"), toArray(sessions)},
  };
}

RemoteState RemoteState::fromJson(const QJsonObject &answer) {
  RemoteState s;
  const QJsonValue t = answer.value(QLatin1String("serverTime"));
  // A number or a missing value ends in the same error as an unreadable string. No default is
  // used, because the sync service stores this time and passes it as "since" on the next pull.
  const auto parsed = t.isString() ? Instant::parseIso(t.toString()) : std::nullopt;
  if (!parsed)
    throw FormatError(QStringLiteral("sync state: \"serverTime\" missing or not an ISO-8601 time"));
  s.serverTime = *parsed;
  s.books = listOf(answer, "books");
  s.progress = listOf(answer, "progress");
  s.bookmarks = listOf(answer, "bookmarks");
  s.highlights = listOf(answer, "highlights");
  s.series = listOf(answer, "series");
  s.sessions = listOf(answer, "sessions");
  return s;
}

QCoro::Task<> RestSyncBackend::push(PushPayload payload) {
  if (payload.isEmpty())
    co_return;
  co_await api_.post(QStringLiteral("/sync/push"), payload.toJson());
}

QCoro::Task<RemoteState> RestSyncBackend::pull(std::optional<Instant> since) {
  QUrlQuery query;
  if (since)
    query.addQueryItem(QStringLiteral("since"), since->toIso());
  const ApiResponse answer = co_await api_.get(QStringLiteral("/sync/state"), query);
  co_return RemoteState::fromJson(answer.object());
}

QCoro::Task<> RestSyncBackend::uploadFilePath(QString bookHash, QString path) {
  co_await api_.putFile(QStringLiteral("/files/") + checkedHash(bookHash), path);
}

QCoro::Task<QByteArray> RestSyncBackend::downloadFile(QString bookHash) {
  // Checked once, before the first request, and used for both routes below.
  const QString hash = checkedHash(bookHash);
  std::optional<QUrl> address;
  try {
    const ApiResponse answer = co_await api_.get(QStringLiteral("/files/") + hash + QStringLiteral("/url"));
    const QJsonValue url = answer.object().value(QLatin1String("url"));
    if (url.isString() && !url.toString().isEmpty()) {
      const QUrl u(url.toString(), QUrl::StrictMode);
      if (ApiClient::isAcceptableExternalUrl(u))
        address = u;
    }
  } catch (const HttpError &) {
    // The service itself still serves the file below.
  }
  if (address) {
    // Stays unset when the fetch fails, which keeps a failure distinct from an empty file. The
    // fallback is awaited after the try block because co_await is not allowed inside a catch
    // handler.
    std::optional<QByteArray> bytes;
    try {
      bytes = co_await api_.fetchExternal(*address);
    } catch (const HttpError &) {
    }
    if (bytes)
      co_return std::move(*bytes);
  }
  co_return co_await api_.getBytes(QStringLiteral("/files/") + hash);
}

} // namespace parvel
