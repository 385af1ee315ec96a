/*
 * Runs a small HTTP server on the loopback interface inside the test program and answers from
 * state held in memory: synced records, files, accounts, text recognition and dictionary entries.
 * Incoming bytes are buffered per socket and cut into requests, which are recorded, matched
 * against injected faults and then routed. Routing tries the endpoints with their own credential
 * or none first, and checks the bearer token before the rest. Responses go through one function
 * that also frees the connection for its next request. Everything is driven by signals and timers,
 * so a test has to run the event loop to get an answer.
 */
#include "support/fake_service.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace parvel::test {

namespace {

// Both sync endpoints walk this table: a list not named here is ignored in a push and left out of
// the state answer.
const char *const kLists[] = {"books", "progress", "bookmarks", "highlights", "series", "sessions"};

// Faults can ask for any status, so unknown codes still get a phrase to keep the status line
// complete.
QByteArray reason(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 204:
    return "No Content";
  case 302:
    return "Found";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 409:
    return "Conflict";
  case 429:
    return "Too Many Requests";
  case 413:
    return "Payload Too Large";
  case 500:
    return "Internal Server Error";
  case 503:
    return "Service Unavailable";
  default:
    return "Status";
  }
}

} // namespace

// Derived from the image bytes, so a test can work out the expected text for itself, and different
// images give different text in practice. The space makes it two words, which the word-by-word
// answer below splits into two fields.
QString FakeService::ocrTextOf(const QByteArray &image) {
  return QStringLiteral("쪽 ") +
         QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha1).toHex().left(8));
}

QString FakeService::recognised(const QByteArray &image) const {
  return ocr_.textFor ? ocr_.textFor(image) : ocrTextOf(image);
}

// Counts requests as they arrived, by path alone: those refused for a wrong key or caught by a
// fault are included, since recording comes before both.
int FakeService::ocrCalls() const {
  int n = 0;
  for (const SeenRequest &r : seen_)
    if (r.path == kAzurePath || r.path == kVisionPath || r.path == ocr_.clovaPath || r.path == kServerOcrPath)
      ++n;
  return n;
}

// Lists the lookups in request order, as "en:word" for an edition and "free:word" for the free
// dictionary. In "/wiktionary/en/w/api.php" section 0 is the empty text before the first slash, so
// the language is section 2.
QStringList FakeService::dictionaryAsks() const {
  QStringList out;
  for (const SeenRequest &r : seen_) {
    if (r.path.startsWith(u"/wiktionary/") && r.path.endsWith(u"/w/api.php"))
      out.append(r.path.section(u'/', 2, 2) + u':' +
                 r.query.queryItemValue(QStringLiteral("titles"), QUrl::FullyDecoded));
    else if (r.path.startsWith(kFreeDictionaryPath))
      out.append(QStringLiteral("free:") + r.path.mid(kFreeDictionaryPath.size()));
  }
  return out;
}

// The MediaWiki extracts API and the free dictionary, as they answer.
bool FakeService::routeDictionary(QTcpSocket *socket, const SeenRequest &req) {
  // False means not answered, and the caller goes on to its next check.
  if (req.method != "GET")
    return false;
  if (req.path.startsWith(u"/wiktionary/") && req.path.endsWith(u"/w/api.php")) {
    const QString lang = req.path.section(u'/', 2, 2);
    const QString title = req.query.queryItemValue(QStringLiteral("titles"), QUrl::FullyDecoded);
    QJsonObject page{{QStringLiteral("ns"), 0}, {QStringLiteral("title"), title}};
    // A page that does not exist is reported with status 200, the key "-1" and a "missing" member
    // instead of a page id and extract.
    QString id = QStringLiteral("-1");
    const auto edition = dict_.extracts.constFind(lang);
    if (edition != dict_.extracts.constEnd() && edition->contains(title)) {
      // Gives a six-digit number from 100000 to 999999, used both as the key of the page object
      // and as its pageid.
      id = QString::number(100000 + qHash(title) % 900000);
      page.insert(QStringLiteral("pageid"), id.toInt());
      page.insert(QStringLiteral("extract"), edition->value(title));
    } else {
      page.insert(QStringLiteral("missing"), QString());
    }
    answerJson(socket, 200,
               {{QStringLiteral("batchcomplete"), QString()},
                {QStringLiteral("query"), QJsonObject{{QStringLiteral("pages"), QJsonObject{{id, page}}}}}});
    return true;
  }
  if (req.path.startsWith(kFreeDictionaryPath)) {
    const QString word = req.path.mid(kFreeDictionaryPath.size());
    const auto found = dict_.entries.constFind(word);
    // Here an unknown word is a 404, unlike the missing page above. It still returns true, because
    // the request has been answered.
    if (found == dict_.entries.constEnd()) {
      answerJson(socket, 404, {{QStringLiteral("error"), QStringLiteral("Word not found")}});
      return true;
    }
    answerJson(socket, 200, *found);
    return true;
  }
  return false;
}

// Answers in the shapes the services document, each checking its own credential.
bool FakeService::routeCloudOcr(QTcpSocket *socket, const SeenRequest &req) {
  if (req.method != "POST")
    return false;
  if (req.path == kAzurePath) {
    // Header names were put in lower case when the request was read, so they are looked up that
    // way. A refused key also returns true; otherwise the caller would send a second answer.
    if (req.header("ocp-apim-subscription-key") != ocr_.azureKey.toUtf8()) {
      answerJson(socket, 401,
                 {{QStringLiteral("error"),
                   QJsonObject{{QStringLiteral("code"), QStringLiteral("401")},
                               {QStringLiteral("message"),
                                QStringLiteral("Access denied due to invalid subscription key or wrong API "
                                               "endpoint. Make sure to provide a valid key for an active "
                                               "subscription and use a correct regional API endpoint.")}}}});
      return true;
    }
    // This service gets the image as the raw request body, while the two below receive it as
    // base64 inside JSON. Each line of the text becomes one entry.
    QJsonArray lines;
    for (const QString &line : recognised(req.body).split(u'\n'))
      lines.append(QJsonObject{{QStringLiteral("text"), line},
                               {QStringLiteral("boundingPolygon"), QJsonArray{}},
                               {QStringLiteral("words"), QJsonArray{}}});
    answerJson(socket, 200,
               {{QStringLiteral("modelVersion"), QStringLiteral("2023-10-01")},
                {QStringLiteral("metadata"),
                 QJsonObject{{QStringLiteral("width"), 1}, {QStringLiteral("height"), 1}}},
                {QStringLiteral("readResult"),
                 QJsonObject{{QStringLiteral("blocks"),
                              QJsonArray{QJsonObject{{QStringLiteral("lines"), lines}}}}}}});
    return true;
  }
  if (req.path == kVisionPath) {
    // The key travels in the query string here, and a wrong one is answered with 400 rather than
    // 401.
    if (req.query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded) != ocr_.googleKey) {
      answerJson(socket, 400,
                 {{QStringLiteral("error"),
                   QJsonObject{{QStringLiteral("code"), 400},
                               {QStringLiteral("message"),
                                QStringLiteral("API key not valid. Please pass a valid API key.")},
                               {QStringLiteral("status"), QStringLiteral("INVALID_ARGUMENT")}}}});
      return true;
    }
    // Only the first entry of the batch is read, and the answer holds one response to match.
    const QJsonObject first = req.json().value(QLatin1String("requests")).toArray().first().toObject();
    const QByteArray image = QByteArray::fromBase64(
        first.value(QLatin1String("image")).toObject().value(QLatin1String("content")).toString().toLatin1());
    const QString text = recognised(image);
    // The text appears twice: plain in the description, and with a closing line break in the full
    // annotation. A client that reads the latter has to cope with the extra break.
    answerJson(
        socket, 200,
        {{QStringLiteral("responses"),
          QJsonArray{QJsonObject{{QStringLiteral("textAnnotations"),
                                  QJsonArray{QJsonObject{{QStringLiteral("locale"), QStringLiteral("ko")},
                                                         {QStringLiteral("description"), text}}}},
                                 {QStringLiteral("fullTextAnnotation"),
                                  QJsonObject{{QStringLiteral("pages"), QJsonArray{}},
                                              {QStringLiteral("text"), text + QStringLiteral("\n")}}}}}}});
    return true;
  }
  if (req.path == ocr_.clovaPath) {
    if (req.header("x-ocr-secret") != ocr_.clovaSecret.toUtf8()) {
      answerJson(socket, 401,
                 {{QStringLiteral("code"), QStringLiteral("0002")},
                  {QStringLiteral("message"), QStringLiteral("Authentication Failed")}});
      return true;
    }
    const QJsonObject body = req.json();
    const QJsonObject image = body.value(QLatin1String("images")).toArray().first().toObject();
    const QString text =
        recognised(QByteArray::fromBase64(image.value(QLatin1String("data")).toString().toLatin1()));
    // One field per word, with lineBreak set on the last word of a line: "a b\nc" gives a (false),
    // b (true) and c (true). Blank lines yield no field, so they cannot be rebuilt from the
    // answer.
    QJsonArray fields;
    for (const QString &line : text.split(u'\n')) {
      const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
      for (qsizetype i = 0; i < words.size(); ++i)
        fields.append(QJsonObject{{QStringLiteral("valueType"), QStringLiteral("ALL")},
                                  {QStringLiteral("inferText"), words[i]},
                                  {QStringLiteral("inferConfidence"), 0.99},
                                  {QStringLiteral("lineBreak"), i + 1 == words.size()}});
    }
    // The request id, the timestamp and the image name are echoed from the request, so a client
    // can match the answer to what it sent.
    answerJson(socket, 200,
               {{QStringLiteral("version"), QStringLiteral("V2")},
                {QStringLiteral("requestId"), body.value(QLatin1String("requestId"))},
                {QStringLiteral("timestamp"), body.value(QLatin1String("timestamp"))},
                {QStringLiteral("images"),
                 QJsonArray{QJsonObject{{QStringLiteral("uid"), QStringLiteral("9f1c")},
                                        {QStringLiteral("name"), image.value(QLatin1String("name"))},
                                        {QStringLiteral("inferResult"), QStringLiteral("SUCCESS")},
                                        {QStringLiteral("message"), QStringLiteral("SUCCESS")},
                                        {QStringLiteral("fields"), fields}}}}});
    return true;
  }
  return false;
}

// A body that is not a JSON object gives an empty object. Its values then read as empty strings or
// arrays, so the handlers need no parse check of their own.
QJsonObject SeenRequest::json() const {
  return QJsonDocument::fromJson(body).object();
}

FakeService::FakeService() : server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &FakeService::onConnection);
  // Port 0 lets the system pick a free port, so several services can run side by side. Without a
  // listener no test could work, hence the hard stop.
  if (!server_->listen(QHostAddress::LocalHost, 0))
    qFatal("fake service: cannot listen on 127.0.0.1");
}

FakeService::~FakeService() = default;

quint16 FakeService::port() const {
  return server_->serverPort();
}

QString FakeService::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// One pair is valid at a time: this replaces the pair in force, and requests that carry the old
// one get 401. The counter for issued tokens is not touched.
void FakeService::setTokens(QString access, QString refresh) {
  access_ = std::move(access);
  refresh_ = std::move(refresh);
}

QList<QJsonObject> FakeService::records(const QString &list) const {
  QList<QJsonObject> out;
  for (const Stored &s : records_.value(list))
    out.append(s.record);
  return out;
}

void FakeService::putRecord(const QString &list, const QJsonObject &record) {
  // A record with the same identity is replaced, not added, and gets a new time, so it shows up
  // again for a client that asks for changes since an earlier one.
  records_[list].insert(identity(list, record), Stored{record, stamp()});
}

void FakeService::clearRecords() {
  // Files, accounts, tokens and the last time stamp stay, so later changes are still stamped after
  // earlier ones.
  records_.clear();
}

// Compares the path without its query and accepts any method, faulted requests included.
QList<SeenRequest> FakeService::requestsTo(const QString &path) const {
  QList<SeenRequest> out;
  for (const SeenRequest &r : seen_)
    if (r.path == path)
      out.append(r);
  return out;
}

// The key that decides whether a pushed record replaces a stored one. Books and progress go by
// book hash, sessions by device and start joined with a bar, the rest by id.
QString FakeService::identity(const QString &list, const QJsonObject &r) {
  if (list == u"books" || list == u"progress")
    return r.value(QLatin1String("book_hash")).toString();
  if (list == u"sessions")
    return r.value(QLatin1String("device")).toString() + u'|' +
           r.value(QLatin1String("started_at")).toString();
  return r.value(QLatin1String("id")).toString();
}

// Server times strictly increase, so "since" never misses or repeats a change.
Instant FakeService::stamp() {
  // Cut to whole milliseconds, the step used below. Three calls while the clock reads 500 give
  // 500, 501 and 502.
  Instant now = Instant::fromMillis(Instant::now().millis());
  if (now <= lastStamp_)
    now = lastStamp_.addMillis(1);
  lastStamp_ = now;
  return now;
}

void FakeService::onConnection() {
  // One signal can stand for several waiting connections, so the queue is emptied here.
  while (QTcpSocket *s = server_->nextPendingConnection()) {
    buffers_.insert(s, {});
    busy_.insert(s, false);
    connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadable(s); });
    // The socket is the sender of this signal, so its deletion is put off until control is back in
    // the event loop. Guards held by delayed answers turn null then.
    connect(s, &QTcpSocket::disconnected, this, [this, s] {
      buffers_.remove(s);
      busy_.remove(s);
      s->deleteLater();
    });
  }
}

void FakeService::onReadable(QTcpSocket *socket) {
  // A call queued by answer() can come after the disconnect has removed this entry, and the index
  // operator below would create it again.
  if (!buffers_.contains(socket))
    return;
  buffers_[socket] += socket->readAll();
  // A TLS hello to this plain server: refuse it the way a broken peer would.
  if (buffers_[socket].startsWith('\x16')) {
    // The abort can emit disconnected at once and remove this socket's buffer, so nothing may
    // touch it afterwards.
    socket->abort();
    return;
  }
  // One request at a time per connection; the next waits for the answer.
  while (!busy_.value(socket)) {
    // Handling a request can drop the connection and change the map, so the reference is taken
    // anew each round and not used after handle().
    QByteArray &buf = buffers_[socket];
    const qsizetype end = buf.indexOf("\r\n\r\n");
    // The headers are not complete yet; the bytes stay buffered until more arrive.
    if (end < 0)
      return;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    SeenRequest req;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    // The request line holds just a path and query, so a dummy host is put in front to let QUrl
    // split them. The path comes out decoded: "/a%20b" is matched as "/a b".
    const QUrl target(QStringLiteral("http://x") + QString::fromLatin1(first.value(1)));
    req.path = target.path();
    req.query = QUrlQuery(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon > 0)
        req.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without this header the body counts as empty.
    const qint64 length = req.headers.value("content-length", "0").toLongLong();
    // With the header block ending at 100 and a length of 20, the body starts at 104 and 124 bytes
    // are needed. Until then nothing is removed, and the headers are parsed again on the next
    // arrival.
    if (buf.size() < end + 4 + length)
      return;
    req.body = buf.mid(end + 4, length);
    // What is left belongs to the next request on this connection.
    buf.remove(0, end + 4 + length);
    // Must be set before handle(): an immediate answer clears the flag within that call, and
    // setting it afterwards would block the connection for good.
    busy_[socket] = true;
    // Recorded before faults apply, so a test also sees requests that are dropped or left hanging.
    seen_.append(req);
    emit requestSeen();
    handle(socket, req);
  }
}

// The first fault that fits wins, and an empty method fits any. With times at 2 the fault serves
// two requests and is then removed; with 0 it is not counted down and stays.
std::optional<Fault> FakeService::takeFault(const SeenRequest &req) {
  for (qsizetype i = 0; i < faults_.size(); ++i) {
    Fault &f = faults_[i];
    if (f.path != req.path || (!f.method.isEmpty() && f.method != req.method))
      continue;
    // Copied before the removal below, which ends the life of the element f refers to.
    Fault copy = f;
    if (f.times > 0 && --f.times == 0)
      faults_.removeAt(i);
    return copy;
  }
  return std::nullopt;
}

void FakeService::handle(QTcpSocket *socket, const SeenRequest &req) {
  const std::optional<Fault> fault = takeFault(req);
  QPointer<QTcpSocket> guard(socket);
  // Captures copies, because with a delay it runs after the caller's request has gone, and perhaps
  // after the socket has too.
  auto act = [this, guard, req, fault] {
    if (!guard)
      return;
    // The connection stays marked busy, so later requests on it wait as well.
    if (fault && fault->hang)
      return;
    if (fault && fault->drop) {
      guard->abort();
      return;
    }
    // Answers without routing, so the service's state does not change. A fault with nothing but a
    // delay falls through to the normal route.
    if (fault && fault->status > 0) {
      const QByteArray body = fault->rawBody.isEmpty()
                                  ? QJsonDocument(fault->body).toJson(QJsonDocument::Compact)
                                  : fault->rawBody;
      answer(guard, fault->status, body, "application/json", fault->location);
      return;
    }
    route(guard, req);
  };
  if (fault && fault->delayMs > 0)
    QTimer::singleShot(fault->delayMs, this, act);
  else
    act();
}

void FakeService::answer(QTcpSocket *socket, int status, const QByteArray &body,
                         const QByteArray &contentType, const QByteArray &location) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
  head += "Content-Type: " + contentType + "\r\n";
  // The connection is kept open, so the client needs the exact length to find the end of the body.
  head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  if (!location.isEmpty())
    head += "Location: " + location + "\r\n";
  head += "Connection: keep-alive\r\n\r\n";
  socket->write(head + body);
  // Cleared before the deferred call below, whose loop does nothing while the flag is set. That
  // call is needed because bytes already moved to the buffer raise no further readyRead.
  busy_[socket] = false;
  // A request that arrived while this one was answered is served now.
  QTimer::singleShot(0, this, [this, guard = QPointer<QTcpSocket>(socket)] {
    if (guard)
      onReadable(guard);
  });
}

void FakeService::answerJson(QTcpSocket *socket, int status, const QJsonObject &body) {
  answer(socket, status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void FakeService::route(QTcpSocket *socket, const SeenRequest &req) {
  const QString &path = req.path;

  if (path == u"/auth/refresh" && req.method == "POST") {
    const QString sent = req.json().value(QLatin1String("refresh")).toString();
    // An empty token is refused even when none has been set.
    if (sent.isEmpty() || sent != refresh_) {
      answerJson(socket, 401, {{QStringLiteral("error"), QStringLiteral("invalid_refresh")}});
      return;
    }
    // Counts successful refreshes only. The number in the tokens comes from a counter shared with
    // sign-in, so "access-2" follows "access-1" whichever way it was issued, and both old tokens
    // stop working at once.
    ++refreshCount_;
    ++issued_;
    access_ = QStringLiteral("access-%1").arg(issued_);
    refresh_ = QStringLiteral("refresh-%1").arg(issued_);
    answerJson(socket, 200, {{QStringLiteral("access"), access_}, {QStringLiteral("refresh"), refresh_}});
    return;
  }

  // A signed download address: no token, only the signature.
  if (path.startsWith(u"/blob/") && req.method == "GET") {
    const QString hash = path.mid(6);
    // A wrong signature and an unknown file get the same answer.
    if (req.query.queryItemValue(QStringLiteral("sig")) != signature_ || !files_.contains(hash)) {
      answerJson(socket, 403, {{QStringLiteral("error"), QStringLiteral("forbidden")}});
      return;
    }
    answer(socket, 200, files_.value(hash), "application/octet-stream");
    return;
  }

  // Each returns true once it has answered, and the chain stops there. They have to come before
  // the bearer check, since their callers carry other credentials or none.
  if (routeAuth(socket, req) || routeCloudOcr(socket, req) || routeDictionary(socket, req))
    return;

  if (req.header("authorization") != "Bearer " + access_.toUtf8()) {
    answerJson(socket, 401, {{QStringLiteral("error"), QStringLiteral("unauthorized")}});
    return;
  }

  if (path == u"/sync/push" && req.method == "POST") {
    const QJsonObject body = req.json();
    // Lists absent from the body read as empty arrays. Each record is stamped separately, in list
    // order.
    for (const char *list : kLists)
      for (const QJsonValue &v : body.value(QLatin1String(list)).toArray())
        putRecord(QLatin1String(list), v.toObject());
    answerJson(socket, 200, {{QStringLiteral("ok"), true}});
    return;
  }

  if (path == u"/sync/state" && req.method == "GET") {
    std::optional<Instant> since;
    if (req.query.hasQueryItem(QStringLiteral("since")))
      since = Instant::parseIso(req.query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded));
    // Stamped like a change, so it lies after all those stored so far. If the last change was at
    // 501 and this gives 502, the next change gets at least 503 and is found by a client that
    // sends 502 back.
    QJsonObject out{{QStringLiteral("serverTime"), stamp().toIso()}};
    for (const char *list : kLists) {
      QJsonArray a;
      for (const Stored &s : records_.value(QLatin1String(list)))
        if (!since || s.changedAt > *since)
          a.append(s.record);
      out.insert(QLatin1String(list), a);
    }
    answerJson(socket, 200, out);
    return;
  }

  if (path.startsWith(u"/files/")) {
    QString rest = path.mid(7);
    // Tested before the plain download, which would otherwise look for a file named "abc/url".
    // Dropping the last four characters leaves "abc".
    if (rest.endsWith(u"/url") && req.method == "GET") {
      const QString hash = rest.chopped(4);
      QJsonObject out;
      // The test chooses what kind of address a client gets. Whether the file exists is not
      // checked here; that shows when the address is fetched.
      switch (address_) {
      case Address::Signed:
        out.insert(QStringLiteral("url"),
                   baseUrl() + QStringLiteral("/blob/") + hash + QStringLiteral("?sig=") + signature_);
        break;
      // Names this same port, which speaks plain HTTP, so a client that follows it sends a TLS
      // hello and is cut off.
      case Address::Https:
        out.insert(QStringLiteral("url"),
                   QStringLiteral("https://127.0.0.1:%1/blob/%2?sig=%3").arg(port()).arg(hash, signature_));
        break;
      case Address::Null:
        out.insert(QStringLiteral("url"), QJsonValue::Null);
        break;
      case Address::Empty:
        out.insert(QStringLiteral("url"), QString());
        break;
      case Address::Missing:
        break;
      }
      answerJson(socket, 200, out);
      return;
    }
    if (req.method == "PUT") {
      // The raw body is stored under the rest of the path and replaces an earlier upload.
      files_.insert(rest, req.body);
      answerJson(socket, 200, {{QStringLiteral("ok"), true}});
      return;
    }
    if (req.method == "GET") {
      if (!files_.contains(rest)) {
        answerJson(socket, 404, {{QStringLiteral("error"), QStringLiteral("not_found")}});
        return;
      }
      answer(socket, 200, files_.value(rest), "application/octet-stream");
      return;
    }
  }

  // Unlike the cloud services above, this one lies behind the bearer check.
  if (path == kServerOcrPath && req.method == "POST") {
    const QByteArray image =
        QByteArray::fromBase64(req.json().value(QLatin1String("image")).toString().toLatin1());
    answerJson(socket, 200, {{QStringLiteral("text"), recognised(image)}});
    return;
  }

  // Lets tests that set up no account still read a profile. It has to precede routeMe(), which
  // would answer 404 in that case.
  if (path == u"/me" && req.method == "GET" && !current_) {
    answerJson(socket, 200, {{QStringLiteral("display_name"), QStringLiteral("Reader")}});
    return;
  }
  if (routeMe(socket, req))
    return;

  answerJson(socket, 404, {{QStringLiteral("error"), QStringLiteral("not_found")}});
}

namespace {

QJsonObject errorBody(const char *code) {
  return {{QStringLiteral("error"), QLatin1String(code)}};
}

} // namespace

void FakeService::addAccount(Account a, bool current) {
  // The key is copied first, because the account is moved from in the next statement. An account
  // with the same address is replaced.
  const QString key = a.email;
  accounts_.insert(key, std::move(a));
  if (current)
    current_ = key;
}

// Hands back a copy, so a test that changes it does not change the service.
std::optional<FakeService::Account> FakeService::account(const QString &email) const {
  if (!accounts_.contains(email))
    return std::nullopt;
  return accounts_.value(email);
}

std::optional<FakeService::Account> FakeService::currentAccount() const {
  if (!current_ || !accounts_.contains(*current_))
    return std::nullopt;
  return accounts_.value(*current_);
}

// Unlike a refresh, signing in also makes the account the current one, which the profile endpoints
// then act on.
void FakeService::issueTokens(QTcpSocket *socket, const QString &accountKey) {
  ++issued_;
  access_ = QStringLiteral("access-%1").arg(issued_);
  refresh_ = QStringLiteral("refresh-%1").arg(issued_);
  current_ = accountKey;
  answerJson(socket, 200, {{QStringLiteral("access"), access_}, {QStringLiteral("refresh"), refresh_}});
}

// The endpoints reached without a bearer token.
bool FakeService::routeAuth(QTcpSocket *socket, const SeenRequest &req) {
  if (req.method != "POST")
    return false;
  const QJsonObject body = req.json();
  const QString email = body.value(QLatin1String("email")).toString();
  const QString password = body.value(QLatin1String("password")).toString();

  if (req.path == u"/auth/signup") {
    // The first failed check decides the error: a taken address with a short password reports
    // email_taken. Seven characters are too few, eight are enough.
    if (!email.contains(u'@'))
      answerJson(socket, 400, errorBody("invalid_email"));
    else if (accounts_.contains(email))
      answerJson(socket, 409, errorBody("email_taken"));
    else if (password.size() < 8)
      answerJson(socket, 400, errorBody("weak_password"));
    else {
      Account a{.email = email, .password = password};
      // Left at the account's default when the key is absent. The key is spelled differently here
      // than in the profile endpoints.
      if (body.contains(QLatin1String("displayName")))
        a.displayName = body.value(QLatin1String("displayName"));
      accounts_.insert(email, a);
      issueTokens(socket, email);
    }
    return true;
  }
  if (req.path == u"/auth/login") {
    const auto it = accounts_.constFind(email);
    // The account must have the "local" provider, so one made through Google cannot be entered by
    // password. All failures share one error code.
    if (email.isEmpty() || it == accounts_.cend() || !it->providers.contains(QStringLiteral("local")) ||
        it->password != password)
      answerJson(socket, 401, errorBody("invalid_credentials"));
    else
      issueTokens(socket, email);
    return true;
  }
  if (req.path == u"/auth/google/desktop") {
    // The code must equal the one the test set; the verifier and redirect address need only be
    // present.
    if (body.value(QLatin1String("code")).toString() != googleCode_ ||
        body.value(QLatin1String("codeVerifier")).toString().isEmpty() ||
        body.value(QLatin1String("redirectUri")).toString().isEmpty()) {
      answerJson(socket, 400, errorBody("google_auth_failed"));
      return true;
    }
    // The first sign-in creates an account with Google as its sole provider; an existing one is
    // used as it stands.
    if (!accounts_.contains(googleEmail_))
      accounts_.insert(googleEmail_, Account{.email = googleEmail_, .providers = {QStringLiteral("google")}});
    issueTokens(socket, googleEmail_);
    return true;
  }
  if (req.path == u"/auth/logout") {
    // The prefix keeps the old tokens from matching: "access-3" becomes "revoked-access-3".
    // Another token changes nothing, yet the answer is still ok.
    if (body.value(QLatin1String("refresh")).toString() == refresh_) {
      access_ = QStringLiteral("revoked-") + access_;
      refresh_ = QStringLiteral("revoked-") + refresh_;
    }
    answerJson(socket, 200, {{QStringLiteral("ok"), true}});
    return true;
  }
  return false;
}

// The current account's endpoints, after the token check.
bool FakeService::routeMe(QTcpSocket *socket, const SeenRequest &req) {
  // The password change shares the /auth/ prefix but needs a token, so it is handled here. A known
  // path with no matching branch ends in false and gets the general 404.
  const bool known = req.path == u"/me" || req.path == u"/auth/password" || req.path.startsWith(u"/me/");
  if (!known)
    return false;
  if (!current_ || !accounts_.contains(*current_)) {
    answerJson(socket, 404, errorBody("user_not_found"));
    return true;
  }
  // A reference, so edits below reach the stored account. It dangles once the entry is removed, so
  // branches that remove it must be done with it first.
  Account &a = accounts_[*current_];
  const QJsonObject body = req.json();

  if (req.path == u"/me" && req.method == "GET") {
    answerJson(
        socket, 200,
        {{QStringLiteral("display_name"), a.displayName},
         {QStringLiteral("email"), a.email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(a.email)},
         {QStringLiteral("created_at"), a.createdAt},
         {QStringLiteral("providers"), QJsonArray::fromStringList(a.providers)}});
    return true;
  }
  if (req.path == u"/me" && req.method == "PATCH") {
    // Kept as the JSON value it came as, so a null name stays null.
    a.displayName = body.value(QLatin1String("display_name"));
    answerJson(socket, 200, {{QStringLiteral("ok"), true}});
    return true;
  }
  if (req.path == u"/me" && req.method == "DELETE") {
    // An account without an address is deleted without asking for a password.
    if (!a.email.isEmpty() && body.value(QLatin1String("password")).toString() != a.password) {
      answerJson(socket, 401, errorBody("wrong_password"));
      return true;
    }
    accounts_.remove(*current_);
    current_.reset();
    answerJson(socket, 200, {{QStringLiteral("ok"), true}});
    return true;
  }
  if (req.path == u"/auth/password" && req.method == "POST") {
    // The current password is checked before the length of the new one. The tokens stay valid
    // after the change.
    if (body.value(QLatin1String("current")).toString() != a.password)
      answerJson(socket, 400, errorBody("wrong_password"));
    else if (body.value(QLatin1String("next")).toString().size() < 8)
      answerJson(socket, 400, errorBody("weak_password"));
    else {
      a.password = body.value(QLatin1String("next")).toString();
      answerJson(socket, 200, {{QStringLiteral("ok"), true}});
    }
    return true;
  }
  if (req.path == u"/me/link/email" && req.method == "POST") {
    const QString email = body.value(QLatin1String("email")).toString();
    // Refuses an address held by another account, while the account's own address may be sent
    // again to set a password.
    if (!email.isEmpty() && email != a.email && accounts_.contains(email)) {
      answerJson(socket, 409, errorBody("already_linked"));
      return true;
    }
    // Accounts are keyed by address, so a new address means a new key: copy, remove the old entry,
    // add the copy. The copy has to come before the removal, and adding it as current moves
    // current_ to the new key. An empty address keeps the old one.
    Account linked = a;
    if (!email.isEmpty())
      linked.email = email;
    linked.password = body.value(QLatin1String("password")).toString();
    if (!linked.providers.contains(QStringLiteral("local")))
      linked.providers.append(QStringLiteral("local"));
    accounts_.remove(*current_);
    addAccount(linked, true);
    answerJson(socket, 200, {{QStringLiteral("ok"), true}});
    return true;
  }
  if (req.path == u"/me/link/google" && req.method == "POST") {
    if (body.value(QLatin1String("code")).toString() != googleCode_) {
      answerJson(socket, 400, errorBody("google_auth_failed"));
      return true;
    }
    if (!a.providers.contains(QStringLiteral("google")))
      a.providers.append(QStringLiteral("google"));
    // Reports the value the test set; no accounts are joined here.
    answerJson(socket, 200, {{QStringLiteral("merged"), linkMerged_}});
    return true;
  }
  return false;
}

} // namespace parvel::test
