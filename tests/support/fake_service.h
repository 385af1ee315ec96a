#pragma once

#include "core/util/instant.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace parvel::test {

// One request as the fake service received it.
struct SeenRequest {
  QByteArray method;
  QString path; // without the query
  QUrlQuery query;
  QMap<QByteArray, QByteArray> headers; // names in lower case
  QByteArray body;

  bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
  QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
  QJsonObject json() const;
};

// Makes the next matching requests fail or behave oddly. A fault matches by
// exact path (and method, when given) and applies `times` times (-1: always).
struct Fault {
  QByteArray method;
  QString path;
  int times = 1;
  int status = 0;      // answer with this status and body instead of the normal answer
  QJsonObject body;    // the answer's JSON body
  QByteArray rawBody;  // or this body as it stands
  QByteArray location; // a Location header (redirects)
  bool drop = false;   // close the connection without any answer
  bool hang = false;   // never answer
  int delayMs = 0;     // wait this long before answering
};

// A stand-in for the product's service: a real HTTP/1.1 server on 127.0.0.1
// that keeps its own records, tokens and files and speaks the client's
// exchanges (token refresh, sync push and state, file upload, download and
// download address). Runs on the thread that created it.
class FakeService : public QObject {
  Q_OBJECT
public:
  FakeService();
  ~FakeService() override;

  QString baseUrl() const; // "http://127.0.0.1:<port>"
  quint16 port() const;

  // The one valid token pair; every request outside "/auth/" needs this
  // access token. A refresh with the valid refresh token rotates both.
  void setTokens(QString access, QString refresh);
  void expireAccess() { access_ = QStringLiteral("expired-") + access_; }
  QString access() const { return access_; }
  QString refresh() const { return refresh_; }
  int refreshCount() const { return refreshCount_; }

  // Records kept per list name ("books", "progress", "bookmarks",
  // "highlights", "series", "sessions"), as last pushed.
  QList<QJsonObject> records(const QString &list) const;
  // A record as if another device had pushed it now.
  void putRecord(const QString &list, const QJsonObject &record);
  void clearRecords();

  QByteArray fileBytes(const QString &hash) const { return files_.value(hash); }
  bool hasFile(const QString &hash) const { return files_.contains(hash); }
  void putFileBytes(const QString &hash, const QByteArray &bytes) { files_.insert(hash, bytes); }

  // What "/files/<hash>/url" answers.
  enum class Address { Signed, Null, Empty, Missing, Https };
  void setAddress(Address a) { address_ = a; }

  void addFault(Fault f) { faults_.append(std::move(f)); }
  void clearFaults() { faults_.clear(); }

  // An account of the auth endpoints. Signing up or in makes it the current
  // account, the one "/me" describes and changes.
  struct Account {
    QString email; // empty for an account without e-mail
    QString password;
    QJsonValue displayName = QJsonValue::Null;
    QStringList providers{QStringLiteral("local")};
    QString createdAt = QStringLiteral("2024-03-05T10:20:30.000Z");
  };
  // Adds (or replaces) an account, keyed by e-mail; `current` makes it the
  // account of the valid token pair.
  void addAccount(Account a, bool current = false);
  std::optional<Account> account(const QString &email) const;
  bool hasCurrentAccount() const { return current_.has_value(); }
  std::optional<Account> currentAccount() const;
  // The authorisation code "/auth/google/desktop" and "/me/link/google" accept,
  // the e-mail of the Google identity, and what the link answers as "merged".
  void setGoogleCode(QString code) { googleCode_ = std::move(code); }
  void setGoogleEmail(QString email) { googleEmail_ = std::move(email); }
  void setLinkMerged(QJsonValue merged) { linkMerged_ = std::move(merged); }

  // The recognition exchanges: the three cloud services (each with its own
  // credential, no bearer token) and "/ocr/page" of the product's service.
  struct OcrPeer {
    QString azureKey = QStringLiteral("azure-key-7Hq2");
    QString googleKey = QStringLiteral("google-key-Zp41");
    QString clovaSecret = QStringLiteral("clova-secret-Wm93");
    QString clovaPath = QStringLiteral("/custom/v1/4242/ab12cd/general");
    // The text found in an image; ocrTextOf by default.
    std::function<QString(const QByteArray &image)> textFor;
  };
  OcrPeer &ocr() { return ocr_; }
  static inline const QString kAzurePath = QStringLiteral("/computervision/imageanalysis:analyze");
  static inline const QString kVisionPath = QStringLiteral("/v1/images:annotate");
  static inline const QString kServerOcrPath = QStringLiteral("/ocr/page");
  // "쪽 " and the first eight hex digits of the image's SHA-1.
  static QString ocrTextOf(const QByteArray &image);
  // Recognition requests seen on any of the four paths.
  int ocrCalls() const;

  // The dictionary services: Wiktionary editions under "/wiktionary/<lang>"
  // (extracts by title) and the free dictionary's English entries by word,
  // each answered in the shape the real service gives.
  struct DictPeer {
    QHash<QString, QHash<QString, QString>> extracts; // lang → title → extract
    QHash<QString, QJsonObject> entries;              // word → free dictionary answer
  };
  DictPeer &dictionary() { return dict_; }
  QString wiktionaryAddress() const { return baseUrl() + QStringLiteral("/wiktionary/{lang}"); }
  static QString wiktionaryPath(const QString &lang) {
    return QStringLiteral("/wiktionary/") + lang + QStringLiteral("/w/api.php");
  }
  static inline const QString kFreeDictionaryPath = QStringLiteral("/api/v1/entries/en/");
  // Dictionary requests seen, in order, as "<lang>:<title>" or "free:<word>".
  QStringList dictionaryAsks() const;

  // Connections a client holds open now.
  int openConnections() const { return int(buffers_.size()); }

  const QList<SeenRequest> &requests() const { return seen_; }
  QList<SeenRequest> requestsTo(const QString &path) const;
  void clearRequests() { seen_.clear(); }

signals:
  void requestSeen();

private:
  struct Connection;
  void onConnection();
  void onReadable(QTcpSocket *socket);
  void handle(QTcpSocket *socket, const SeenRequest &req);
  void answer(QTcpSocket *socket, int status, const QByteArray &body,
              const QByteArray &contentType = "application/json", const QByteArray &location = {});
  void answerJson(QTcpSocket *socket, int status, const QJsonObject &body);
  void route(QTcpSocket *socket, const SeenRequest &req);
  std::optional<Fault> takeFault(const SeenRequest &req);
  Instant stamp();
  static QString identity(const QString &list, const QJsonObject &record);
  bool routeAuth(QTcpSocket *socket, const SeenRequest &req);
  bool routeMe(QTcpSocket *socket, const SeenRequest &req);
  void issueTokens(QTcpSocket *socket, const QString &accountKey);
  bool routeCloudOcr(QTcpSocket *socket, const SeenRequest &req);
  bool routeDictionary(QTcpSocket *socket, const SeenRequest &req);
  QString recognised(const QByteArray &image) const;

  QTcpServer *server_;
  QHash<QTcpSocket *, QByteArray> buffers_;
  QHash<QTcpSocket *, bool> busy_;
  QList<SeenRequest> seen_;
  QList<Fault> faults_;
  QString access_ = QStringLiteral("access-0");
  QString refresh_ = QStringLiteral("refresh-0");
  int refreshCount_ = 0;
  int issued_ = 0;
  struct Stored {
    QJsonObject record;
    Instant changedAt;
  };
  QMap<QString, QMap<QString, Stored>> records_;
  QHash<QString, QByteArray> files_;
  Address address_ = Address::Null;
  QString signature_ = QStringLiteral("sig-3f9a");
  Instant lastStamp_;
  QMap<QString, Account> accounts_;
  std::optional<QString> current_;
  QString googleCode_ = QStringLiteral("google-code");
  QString googleEmail_ = QStringLiteral("reader@gmail.example");
  QJsonValue linkMerged_ = false;
  OcrPeer ocr_;
  DictPeer dict_;
};

} // namespace parvel::test
