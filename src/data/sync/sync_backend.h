#pragma once

#include "core/util/instant.h"
#include "data/remote/api_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace parvel {

// The changed records sent in one push, as remote records.
struct PushPayload {
  QList<QJsonObject> books;
  QList<QJsonObject> progress;
  QList<QJsonObject> bookmarks;
  QList<QJsonObject> highlights;
  QList<QJsonObject> series;
  QList<QJsonObject> sessions;

  bool isEmpty() const;
  QJsonObject toJson() const;
};

// What a pull returned: the service's time and the records changed since.
struct RemoteState {
  Instant serverTime;
  QList<QJsonObject> books;
  QList<QJsonObject> progress;
  QList<QJsonObject> bookmarks;
  QList<QJsonObject> highlights;
  QList<QJsonObject> series;
  QList<QJsonObject> sessions;

  // Throws FormatError without a valid "serverTime" or with a list element
  // that is not an object; a missing or null list is empty.
  static RemoteState fromJson(const QJsonObject &answer);
};

// The transport of the synchronisation.
class SyncBackend {
public:
  virtual ~SyncBackend() = default;
  virtual QCoro::Task<> push(PushPayload payload) = 0;
  virtual QCoro::Task<RemoteState> pull(std::optional<Instant> since) = 0;
  virtual QCoro::Task<> uploadFilePath(QString bookHash, QString path) = 0;
  virtual QCoro::Task<QByteArray> downloadFile(QString bookHash) = 0;
};

// The transport over the product's service.
class RestSyncBackend : public SyncBackend {
public:
  explicit RestSyncBackend(ApiClient &api) : api_(api) {}

  QCoro::Task<> push(PushPayload payload) override;
  QCoro::Task<RemoteState> pull(std::optional<Instant> since) override;
  QCoro::Task<> uploadFilePath(QString bookHash, QString path) override;
  // Through the download address the service hands out, else from the service
  // itself.
  QCoro::Task<QByteArray> downloadFile(QString bookHash) override;

private:
  ApiClient &api_;
};

} // namespace parvel
