/*
 * Runs the OCR providers against a local fake HTTP service and checks both the requests they send
 * and the way each kind of answer reaches the caller. The fixture joins one fake service, one
 * secret store and one API client, and its makers point a cloud provider at that service or at
 * another URL. A test sets the answer first, through textFor or addFault, then calls attempt(),
 * which waits for one recognition and sorts its end into text, OcrException or other exception.
 * That split is what separates a service's failure from an unreadable answer. Afterwards the
 * service's recorded requests show what was sent, and how often.
 */
#include "data/ocr/cloud_ocr_providers.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/ocr/server_ocr_provider.h"
#include "data/remote/api_client.h"

#include "support/async_wait.h"
#include "support/fake_service.h"
#include "support/memory_secret_store.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;

namespace {

// Encodes a plain white picture as PNG in memory. A flat picture compresses to very little, so
// this keeps requests small; largePngImage() exists for the opposite case.
QByteArray pngImage(int w = 40, int h = 20) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::white);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

// A port on which nobody listens.
quint16 closedPort() {
  // Port 0 lets the system pick an unused port. The number has to be read before close(), because
  // a server that no longer listens reports port 0.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

// How one recognition ended. A call to attempt() fills at most one member: text on success,
// failure for an OcrException, otherFailure with the words of another standard exception. Tests
// therefore read an empty failure with a non-empty otherFailure as "the answer could not be
// understood".
struct Outcome {
  std::optional<QString> text;
  std::optional<OcrException> failure;
  QString otherFailure;
};

// Blocks until the provider's task ends. The image is taken by value and moved on, so the caller's
// own copy stays intact for comparing with the request body later.
Outcome attempt(OcrProvider &p, QByteArray image, QString name = QStringLiteral("p/001.png"),
                QString lang = QStringLiteral("ko")) {
  Outcome o;
  try {
    o.text = wait(p.recognize(std::move(image), std::move(name), std::move(lang)));
  } catch (const OcrException &e) {
    // Handlers are tried in order, so this one has to stand before the general one; otherwise an
    // OcrException that is also a std::exception would land in otherFailure and lose its retryable
    // flag.
    o.failure = e;
  } catch (const std::exception &e) {
    o.otherFailure = QString::fromUtf8(e.what());
  }
  return o;
}

struct ProvidersTest : ::testing::Test {
  void SetUp() override {
    ApiClient::Options o;
    o.baseUrl = service.baseUrl();
    o.timeouts = {3s, 3s};
    api = std::make_shared<ApiClient>(tokens, o);
    // The same token pair goes to the service and to the store the client was given, so a call
    // starts out signed in, as the checks for "Bearer A1" expect.
    service.setTokens(QStringLiteral("A1"), QStringLiteral("R1"));
    tokens.values = {{QStringLiteral("access"), QStringLiteral("A1")},
                     {QStringLiteral("refresh"), QStringLiteral("R1")}};
  }
  // Short, for the tests whose peer hangs; a test whose work must finish
  // first under a loaded machine raises it.
  std::chrono::seconds limit = 3s;
  // Reads limit at the moment a provider is made, for both timeouts. A test that raises limit must
  // do so before it calls azure(), google() or clova().
  OcrTimeouts quick() const { return {limit, limit}; }
  // An empty endpoint stands for the fake service. The key is read from the service at this
  // moment, so the two agree unless a test changes the service's key afterwards.
  std::unique_ptr<OcrProvider> azure(QString endpoint = {}) {
    return std::make_unique<AzureOcrProvider>(endpoint.isEmpty() ? service.baseUrl() : endpoint,
                                              service.ocr().azureKey, quick());
  }
  std::unique_ptr<OcrProvider> google(QString url = {}) {
    return std::make_unique<GoogleOcrProvider>(service.ocr().googleKey,
                                               url.isEmpty() ? service.baseUrl() : url, quick());
  }
  // Unlike the other two makers, this one hands over a complete URL with its path: the Clova
  // provider posts to the address as given, while the others add their own path to a base address.
  std::unique_ptr<OcrProvider> clova(QString url = {}) {
    return std::make_unique<ClovaOcrProvider>(url.isEmpty() ? service.baseUrl() + service.ocr().clovaPath
                                                            : url,
                                              service.ocr().clovaSecret, quick());
  }

  // Members are destroyed in reverse order, so the fixture lets go of the client before the token
  // store and the service it was built on.
  FakeService service;
  MemorySecretStore tokens;
  std::shared_ptr<ApiClient> api;
};

TEST_F(ProvidersTest, AzureSendsTheRawImageWithItsKeyAndReadsEveryLine) {
  // The two spaces after the second line are deliberate: the expected text below lacks them, which
  // shows that the end of the answer is trimmed while the inner line break stays.
  service.ocr().textFor = [](const QByteArray &) { return QStringLiteral("첫 줄\n둘째 줄  "); };
  const QByteArray image = pngImage();
  // A copied endpoint with its trailing "/" still reaches the right path.
  auto p = azure(service.baseUrl() + QStringLiteral("/"));
  const Outcome o = attempt(*p, image, QStringLiteral("a/b.png"), QStringLiteral("ja"));
  ASSERT_TRUE(o.text) << o.otherFailure.toStdString();
  EXPECT_EQ(*o.text, QStringLiteral("첫 줄\n둘째 줄"));
  ASSERT_EQ(service.requests().size(), 1);
  const SeenRequest &r = service.requests().first();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, FakeService::kAzurePath);
  // Comparing the whole query string fixes the order of the parameters and also shows that neither
  // the language "ja" nor the image's name is sent there.
  EXPECT_EQ(r.query.query(), QStringLiteral("api-version=2024-02-01&features=read"));
  EXPECT_EQ(r.header("ocp-apim-subscription-key"), service.ocr().azureKey.toUtf8());
  EXPECT_EQ(r.header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.body, image);
  EXPECT_FALSE(r.body.contains("a/b.png"));
  EXPECT_EQ(p->displayName(), QStringLiteral("Azure AI Vision OCR"));
}

TEST_F(ProvidersTest, GoogleSendsBase64InsideTheDocumentedJsonWithTheKeyInTheQuery) {
  const QByteArray image = pngImage();
  auto p = google();
  const Outcome o = attempt(*p, image, QStringLiteral("x.png"), QStringLiteral("en"));
  ASSERT_TRUE(o.text) << o.otherFailure.toStdString();
  EXPECT_EQ(*o.text, FakeService::ocrTextOf(image)); // the answer's final "\n" trimmed
  ASSERT_EQ(service.requests().size(), 1);
  const SeenRequest &r = service.requests().first();
  EXPECT_EQ(r.path, FakeService::kVisionPath);
  EXPECT_EQ(r.query.queryItemValue(QStringLiteral("key")), service.ocr().googleKey);
  EXPECT_EQ(r.query.queryItems().size(), 1);
  EXPECT_EQ(r.header("content-type"), "application/json");
  // The body is compared byte for byte, so key order and the absence of whitespace are part of the
  // check. The language "en" becomes the single entry of languageHints.
  const QByteArray expected = "{\"requests\":[{\"image\":{\"content\":\"" + image.toBase64() +
                              "\"},\"features\":[{\"type\":\"DOCUMENT_TEXT_DETECTION\"}],"
                              "\"imageContext\":{\"languageHints\":[\"en\"]}}]}";
  EXPECT_EQ(r.body, expected);
  EXPECT_FALSE(r.body.contains("x.png"));
}

TEST_F(ProvidersTest, ClovaSendsVersionIdTimeLangAndTheImageInOrder) {
  service.ocr().textFor = [](const QByteArray &) { return QStringLiteral("가나 다\n라"); };
  const QByteArray image = pngImage();
  // Taken before the call as the lower bound for the request's timestamp; the clock read after the
  // call is the upper bound. Together they show that the value is in milliseconds and made for
  // this request.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  auto p = clova();
  const Outcome o = attempt(*p, image, QStringLiteral("ch1/001.webp"), QStringLiteral("ko"));
  ASSERT_TRUE(o.text) << o.otherFailure.toStdString();
  EXPECT_EQ(*o.text, QStringLiteral("가나 다\n라"));
  ASSERT_EQ(service.requests().size(), 1);
  const SeenRequest &r = service.requests().first();
  EXPECT_EQ(r.path, service.ocr().clovaPath);
  EXPECT_TRUE(r.query.isEmpty());
  EXPECT_EQ(r.header("x-ocr-secret"), service.ocr().clovaSecret.toUtf8());
  EXPECT_EQ(r.header("content-type"), "application/json");
  // The pattern is anchored at both ends, so an added, missing or reordered key fails it. Group 1
  // is the request id in the form of a random (version 4) UUID, group 2 the timestamp, group 3 the
  // image. The format is "png" although the name ends in ".webp", because the image's bytes
  // decide; the name itself goes out whole, folder included.
  static const QRegularExpression shape(QStringLiteral(
      "^\\{\"version\":\"V2\",\"requestId\":\"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-"
      "f]{12})\","
      "\"timestamp\":([0-9]+),\"lang\":\"ko\",\"images\":\\[\\{\"format\":\"png\",\"name\":\"ch1/001.webp\","
      "\"data\":\"([A-Za-z0-9+/=]+)\"\\}\\]\\}$"));
  const QRegularExpressionMatch m = shape.match(QString::fromUtf8(r.body));
  // The failure text shows just the first 300 bytes, as the body carries the whole encoded image.
  ASSERT_TRUE(m.hasMatch()) << r.body.left(300).toStdString();
  EXPECT_GE(m.captured(2).toLongLong(), before);
  EXPECT_LE(m.captured(2).toLongLong(), QDateTime::currentMSecsSinceEpoch());
  EXPECT_EQ(QByteArray::fromBase64(m.captured(3).toLatin1()), image);
}

// A noisy picture, so its PNG is far larger than the few kilobytes of the
// other tests' pages: large pages and answers take another road.
QByteArray largePngImage() {
  QImage img(240, 240, QImage::Format_RGB32);
  // A fixed seed gives the same picture on every run. The unsigned arithmetic wraps at 32 bits by
  // definition, and the shift by 8 drops the low bits, which repeat quickly in such a generator.
  // That leaves 24 noisy bits a pixel: 240 * 240 * 3 = 172,800 bytes that hardly compress.
  quint32 x = 12345;
  for (int y = 0; y < img.height(); ++y)
    for (int i = 0; i < img.width(); ++i) {
      x = x * 1103515245u + 12345u;
      img.setPixel(i, y, x >> 8);
    }
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

TEST_F(ProvidersTest, LargePagesAndAnswersArriveWholeAndTheirFailuresKeepTheirKind) {
  limit = 120s; // nothing here hangs: the answers must arrive, however slowly
  const QByteArray image = largePngImage();
  // Guards the premise of the test: if the picture ever compressed well, the large path would no
  // longer be exercised and the rest would pass for the wrong reason.
  ASSERT_GT(image.size(), 150'000);
  QStringList lines;
  // 6000 numbered lines come to about 167,000 bytes in UTF-8. The numbers make each line
  // different, so a lost, repeated or swapped piece shows up in the comparison.
  for (int i = 0; i < 6000; ++i)
    lines.append(QStringLiteral("%1번째 줄의 글자들").arg(i + 1));
  const QString text = lines.join(u'\n');
  service.ocr().textFor = [text](const QByteArray &) { return text; };
  struct Row {
    const char *name;
    std::function<std::unique_ptr<OcrProvider>()> make;
    QString path;
  };
  const std::vector<Row> rows = {
      {"azure", [&] { return azure(); }, FakeService::kAzurePath},
      {"google", [&] { return google(); }, FakeService::kVisionPath},
      {"clova", [&] { return clova(); }, service.ocr().clovaPath},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    service.clearRequests();
    auto p = row.make();
    const Outcome o = attempt(*p, image, QStringLiteral("big.png"), QStringLiteral("ko"));
    ASSERT_TRUE(o.text) << o.otherFailure.toStdString();
    EXPECT_EQ(*o.text, text);
    ASSERT_EQ(service.requests().size(), 1);
    const QByteArray &body = service.requests().first().body;
    // Azure gets the raw bytes as its whole body; the other two carry the image as base64 inside
    // JSON, so there the encoded form is searched for.
    EXPECT_TRUE(row.path == FakeService::kAzurePath ? body == image : body.contains(image.toBase64()));

    // An answer too large to read at once that is not the service's shape is
    // still an unreadable answer, not a recognition failure; an error status
    // with a large body is still the service's failure with its status.
    service.addFault({.path = row.path, .status = 200, .rawBody = "[" + QByteArray(200'000, ' ') + "]"});
    const Outcome shapeless = attempt(*p, image);
    // The body was an empty JSON array padded with 200,000 spaces. It parses, so what the provider
    // rejects is its shape, and that has to surface as an exception other than OcrException.
    EXPECT_FALSE(shapeless.text);
    EXPECT_FALSE(shapeless.failure);
    EXPECT_FALSE(shapeless.otherFailure.isEmpty());
    service.addFault({.path = row.path, .status = 503, .rawBody = QByteArray(200'000, 'x')});
    const Outcome refused = attempt(*p, image);
    ASSERT_TRUE(refused.failure);
    EXPECT_TRUE(refused.failure->retryable());
    EXPECT_TRUE(refused.failure->message().contains(QStringLiteral("503")))
        << refused.failure->message().toStdString();
  }
}

// A service that answers every request in chunks, with no declared length,
// far past what an OCR answer may be; each chunk is written as the socket
// takes the last, until the client goes or the whole answer went.
class ChunkedFlood {
public:
  // 64 << 20 is 67,108,864 bytes, counted over the content of the chunks without their framing.
  static constexpr qint64 kAnswer = 64LL << 20;
  ChunkedFlood() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // Takes each waiting connection; the loop ends when nextPendingConnection() returns null.
      while (QTcpSocket *s = server_.nextPendingConnection())
        serve(s);
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

private:
  // Answers one connection. The counter *sent doubles as its state: -1 while the request is still
  // arriving, 0 or more for the bytes of answer written so far, -2 once the answer is complete.
  // Request and counter are shared pointers because the handlers below go on using them after this
  // method has returned.
  void serve(QTcpSocket *s) {
    auto request = std::make_shared<QByteArray>();
    auto sent = std::make_shared<qint64>(-1);
    const auto more = [s, sent] {
      const QByteArray piece = "[" + QByteArray(256 << 10, ' ') + "]";
      // Stops queueing once 1 MiB waits in the socket, so the flood is not held in memory at once;
      // bytesWritten calls this again when there is room. With the states -1 and -2 the loop does
      // not start.
      while (*sent >= 0 && *sent < kAnswer && s->bytesToWrite() < (1 << 20)) {
        // A chunk is its length in hexadecimal, a line break, the data and another line break. A
        // piece is 262,144 spaces plus two brackets, 262,146 bytes, so its length line reads
        // "40002".
        s->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        *sent += piece.size();
      }
      // Reached after 256 pieces, the first count whose total passes kAnswer. The chunk of length
      // 0 ends the answer, and the change to -2 keeps the later bytesWritten signals from writing
      // that end again.
      if (*sent >= kAnswer) {
        s->write("0\r\n\r\n");
        *sent = -2;
      }
    };
    QObject::connect(s, &QTcpSocket::bytesWritten, s, more);
    QObject::connect(s, &QTcpSocket::readyRead, s, [s, request, sent, more] {
      *request += s->readAll();
      // A request can arrive in several parts, so nothing happens until the blank line after its
      // headers is there. Once the answer has begun, further input is ignored.
      const qsizetype head = request->indexOf("\r\n\r\n");
      if (head < 0 || *sent != -1)
        return;
      qint64 length = 0;
      // Header names are matched in lower case. "content-length:" is 15 characters long, hence
      // mid(15), and trimmed() removes the "\r" that splitting at "\n" leaves behind. Without such
      // a header the length stays 0 and the answer starts right after the headers.
      for (const QByteArray &line : request->left(head).split('\n'))
        if (line.toLower().startsWith("content-length:"))
          length = line.mid(15).trimmed().toLongLong();
      // Waits for the complete body before answering; the 4 is the length of the blank-line
      // marker. With headers of 100 bytes and a body of 50, the answer starts at 154 bytes.
      if (request->size() - head - 4 < length)
        return;
      // No length is declared, so a client cannot refuse the answer from its headers and has to
      // count the bytes as they come.
      s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
      *sent = 0;
      // Writes the first pieces. The counter must already be 0 here, since more() does nothing
      // while it is -1.
      more();
    });
    QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
  }

  QTcpServer server_;
};

// Such an answer is refused as too large as it arrives, by every cloud
// provider, and never read whole to be found unreadable.
TEST_F(ProvidersTest, AnAnswerFloodedInChunksIsTooLargeNotUnreadable) {
  // Declared before the rows and the providers, whose makers refer to it, so it outlives each
  // request made to it.
  ChunkedFlood flood;
  struct Row {
    const char *name;
    QString prefix;
    std::function<std::unique_ptr<OcrProvider>()> make;
  };
  const std::vector<Row> rows = {
      {"azure", QStringLiteral("Azure "), [&] { return azure(flood.url()); }},
      {"google", QStringLiteral("Vision "), [&] { return google(flood.url()); }},
      {"clova", QStringLiteral("Clova "), [&] { return clova(flood.url() + QStringLiteral("/general")); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    auto p = row.make();
    const Outcome o = attempt(*p, pngImage());
    ASSERT_TRUE(o.failure) << o.otherFailure.toStdString();
    // The status is 0 although the headers said 200: the failure comes from the provider's own
    // limit. otherFailure would be filled instead if the body had been read to its end and then
    // found unreadable.
    EXPECT_EQ(o.failure->message(), row.prefix + QStringLiteral("0: answer too large"));
    EXPECT_FALSE(o.failure->retryable());
  }
}

TEST(ClovaFormat, SniffedFormatElseTheNamesExtension) {
  const QByteArray png = pngImage();
  EXPECT_EQ(ClovaOcrProvider::formatOf(png, QStringLiteral("a.jpg")), QStringLiteral("png"));
  // 32 equal letters match no picture format, so from here on the name decides.
  const QByteArray unknown(32, 'z');
  // The last dot counts, not the one in the folder's name; the extension is lowered and "jpeg"
  // becomes "jpg". A name without a dot, as in the last check, is returned whole.
  EXPECT_EQ(ClovaOcrProvider::formatOf(unknown, QStringLiteral("dir.v2/Page.JPEG")), QStringLiteral("jpg"));
  EXPECT_EQ(ClovaOcrProvider::formatOf(unknown, QStringLiteral("a/b.Tif")), QStringLiteral("tif"));
  EXPECT_EQ(ClovaOcrProvider::formatOf(unknown, QStringLiteral("noext")), QStringLiteral("noext"));
}

TEST_F(ProvidersTest, TheServerGetsImageAndLangWithTheBearerAndItsTextComesBackUntrimmed) {
  service.ocr().textFor = [](const QByteArray &) { return QStringLiteral("  앞뒤 공백 \n"); };
  const QByteArray image = pngImage();
  ServerOcrProvider p(api, quick());
  const Outcome o = attempt(p, image, QStringLiteral("n.png"), QStringLiteral("zh"));
  ASSERT_TRUE(o.text) << o.otherFailure.toStdString();
  // Spaces and the final line break survive here, whereas the cloud providers trim the ends of
  // their text.
  EXPECT_EQ(*o.text, QStringLiteral("  앞뒤 공백 \n"));
  const QList<SeenRequest> seen = service.requestsTo(FakeService::kServerOcrPath);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer A1");
  const QJsonObject body = seen[0].json();
  // QJsonObject lists its keys sorted, so this checks which keys are sent and that there are no
  // others, not the order in which they went out.
  EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("image"), QStringLiteral("lang")}));
  EXPECT_EQ(QByteArray::fromBase64(body.value(QLatin1String("image")).toString().toLatin1()), image);
  EXPECT_EQ(body.value(QLatin1String("lang")).toString(), QStringLiteral("zh"));
  EXPECT_EQ(p.displayName(), QStringLiteral("Parvel"));

  // A null text is the empty text; a text of another type is not an OCR failure.
  service.addFault({.path = FakeService::kServerOcrPath,
                    .status = 200,
                    .body = {{QStringLiteral("text"), QJsonValue::Null}}});
  // Comparing the optional with an empty string also fails when text is unset, so this line shows
  // both that the call succeeded and that its text is empty.
  EXPECT_EQ(attempt(p, image).text, QString());
  service.addFault(
      {.path = FakeService::kServerOcrPath, .status = 200, .body = {{QStringLiteral("text"), 5}}});
  const Outcome bad = attempt(p, image);
  EXPECT_FALSE(bad.text);
  EXPECT_FALSE(bad.failure);
  EXPECT_FALSE(bad.otherFailure.isEmpty());
}

// ---- failures of the cloud services ----

struct CloudCase {
  const char *name;
  // Takes the path as an argument because the same cases run against each provider's own path.
  std::function<void(FakeService &, const QString &path)> arrange;
  int status;
  bool retryable;
  QString messageTail; // after "<prefix><status>: "
};

// 10 characters before the filling, 1000 of "x" and 2 after it: 1012 in all, well past the 300
// that a message keeps.
QByteArray longBody() {
  return "{\"error\":\"" + QByteArray(1000, 'x') + "\"}";
}

TEST_F(ProvidersTest, EveryCloudFailureNamesStatusAndBodyAndIsRetryableOnlyFor429And5xx) {
  const QByteArray body401 = R"({"error":{"code":"401","message":"denied"}})";
  // The expected cut is the 10 opening characters, 290 of "x" and one ellipsis.
  const QString cut = QString::fromLatin1(longBody().left(300)) + QChar(0x2026);
  const std::vector<CloudCase> cases = {
      {"401",
       [&](FakeService &s, const QString &p) { s.addFault({.path = p, .status = 401, .rawBody = body401}); },
       401, false, QString::fromLatin1(body401)},
      {"403",
       [](FakeService &s, const QString &p) {
         s.addFault({.path = p, .status = 403, .rawBody = "forbidden"});
       },
       403, false, QStringLiteral("forbidden")},
      {"400 long body",
       [](FakeService &s, const QString &p) {
         s.addFault({.path = p, .status = 400, .rawBody = longBody()});
       },
       400, false, cut},
      {"429",
       [](FakeService &s, const QString &p) {
         s.addFault({.path = p, .status = 429, .rawBody = "slow down"});
       },
       429, true, QStringLiteral("slow down")},
      {"500",
       [](FakeService &s, const QString &p) { s.addFault({.path = p, .status = 500, .rawBody = "oops"}); },
       500, true, QStringLiteral("oops")},
      {"503",
       [](FakeService &s, const QString &p) { s.addFault({.path = p, .status = 503, .rawBody = "busy"}); },
       503, true, QStringLiteral("busy")},
      {"302 not followed",
       [](FakeService &s, const QString &p) {
         // The target lies on the same fake service, so a redirect that was followed would be
         // recorded; the last check of the loop looks for it.
         s.addFault(
             {.path = p, .status = 302, .rawBody = "moved", .location = s.baseUrl().toUtf8() + "/elsewhere"});
       },
       302, false, QStringLiteral("moved")},
      {"dropped",
       [](FakeService &s, const QString &p) { s.addFault({.path = p, .times = -1, .drop = true}); }, 0, false,
       QStringLiteral("connection closed by the server")},
  };
  struct Kind {
    const char *name;
    QString prefix;
    QString path;
    QString secret;
    std::function<std::unique_ptr<OcrProvider>()> make;
  };
  const std::vector<Kind> kinds = {
      {"azure", QStringLiteral("Azure "), FakeService::kAzurePath, service.ocr().azureKey,
       [&] { return azure(); }},
      {"google", QStringLiteral("Vision "), FakeService::kVisionPath, service.ocr().googleKey,
       [&] { return google(); }},
      {"clova", QStringLiteral("Clova "), service.ocr().clovaPath, service.ocr().clovaSecret,
       [&] { return clova(); }},
  };
  for (const Kind &k : kinds)
    for (const CloudCase &c : cases) {
      SCOPED_TRACE(std::string(k.name) + " " + c.name);
      // Each pair of provider and case starts empty. The dropped case sets a standing fault with
      // times = -1, which would otherwise stay in place.
      service.clearFaults();
      service.clearRequests();
      c.arrange(service, k.path);
      auto p = k.make();
      const Outcome o = attempt(*p, pngImage());
      ASSERT_TRUE(o.failure) << o.otherFailure.toStdString();
      // For example "Azure 429: slow down". A dropped connection has no HTTP status and is written
      // as 0.
      EXPECT_EQ(o.failure->message(),
                k.prefix + QString::number(c.status) + QStringLiteral(": ") + c.messageTail);
      // Note that a dropped connection is not retryable for the cloud providers, while the server
      // provider reports the same event as retryable.
      EXPECT_EQ(o.failure->retryable(), c.retryable);
      // Vision's key travels in the query, so a message that quoted the request's URL would reveal
      // it. The check for the address below covers the host part of the same URL.
      EXPECT_FALSE(o.failure->message().contains(k.secret));
      EXPECT_FALSE(o.failure->message().contains(u"127.0.0.1"));
      EXPECT_EQ(o.failure->toString(), QStringLiteral("OcrException: ") + o.failure->message());
      EXPECT_EQ(service.requestsTo(QStringLiteral("/elsewhere")).size(), 0);
    }
}

TEST_F(ProvidersTest, AWrongCloudCredentialIsRefusedWithTheServicesOwnWordsAndNoSecret) {
  // The service's keys are changed and the providers built by hand: the fixture's makers would
  // read the changed keys and match them again.
  service.ocr().azureKey = QStringLiteral("other-azure");
  service.ocr().googleKey = QStringLiteral("other-google");
  service.ocr().clovaSecret = QStringLiteral("other-clova");
  AzureOcrProvider a(service.baseUrl(), QStringLiteral("typed-azure-key"), quick());
  GoogleOcrProvider g(QStringLiteral("typed-google-key"), service.baseUrl(), quick());
  ClovaOcrProvider c(service.baseUrl() + service.ocr().clovaPath, QStringLiteral("typed-clova-secret"),
                     quick());
  // The first element spells out the tuple type so that the braces of the others can be converted
  // to it. The prefixes differ because a wrong key gets status 400 from Vision and 401 from the
  // other two.
  for (auto [p, prefix, secret] :
       {std::tuple<OcrProvider *, QString, QString>{&a, QStringLiteral("Azure 401: "),
                                                    QStringLiteral("typed-azure-key")},
        {&g, QStringLiteral("Vision 400: "), QStringLiteral("typed-google-key")},
        {&c, QStringLiteral("Clova 401: "), QStringLiteral("typed-clova-secret")}}) {
    const Outcome o = attempt(*p, pngImage());
    ASSERT_TRUE(o.failure);
    EXPECT_TRUE(o.failure->message().startsWith(prefix)) << o.failure->message().toStdString();
    EXPECT_FALSE(o.failure->retryable());
    EXPECT_FALSE(o.failure->message().contains(secret));
  }
}

TEST_F(ProvidersTest, ARefusedConnectionIsStatusZeroWithoutAddressOrKey) {
  const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
  AzureOcrProvider a(dead, QStringLiteral("azure-secret-123"), quick());
  GoogleOcrProvider g(QStringLiteral("google-secret-123"), dead, quick());
  ClovaOcrProvider c(dead + QStringLiteral("/general"), QStringLiteral("clova-secret-123"), quick());
  for (auto [p, prefix] : {std::pair<OcrProvider *, QString>{&a, QStringLiteral("Azure ")},
                           {&g, QStringLiteral("Vision ")},
                           {&c, QStringLiteral("Clova ")}}) {
    const Outcome o = attempt(*p, pngImage());
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->message(), prefix + QStringLiteral("0: connection refused"));
    EXPECT_FALSE(o.failure->retryable());
    EXPECT_FALSE(o.failure->message().contains(u"secret-123"));
    EXPECT_FALSE(o.failure->message().contains(u"127.0.0.1"));
  }
}

TEST_F(ProvidersTest, ASilentServiceIsNoResponseAfterTheInactivityLimit) {
  service.addFault({.path = FakeService::kVisionPath, .times = -1, .hang = true});
  // The first limit stays long and the second is 300 ms: the connection is accepted, so what runs
  // out is the wait for an answer.
  GoogleOcrProvider g(service.ocr().googleKey, service.baseUrl(), {3s, 300ms});
  const Outcome o = attempt(g, pngImage());
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->message(), QStringLiteral("Vision 0: no response"));
  EXPECT_FALSE(o.failure->retryable());
}

TEST_F(ProvidersTest, ASecretIsNeverSentOverPlainHttpToAnotherMachine) {
  // The name leads to the same service that the other tests reach by number, so a request sent by
  // mistake would arrive and be recorded. Plain http is accepted for the numeric loopback address
  // but not for this name.
  const QString byName = QStringLiteral("http://localhost:%1").arg(service.port());
  AzureOcrProvider a(byName, QStringLiteral("k1"), quick());
  GoogleOcrProvider g(QStringLiteral("k2"), byName, quick());
  ClovaOcrProvider c(byName + service.ocr().clovaPath, QStringLiteral("k3"), quick());
  ClovaOcrProvider empty(QString(), QStringLiteral("k4"), quick());
  // This address does use https; it is refused for the user and password inside it, with the same
  // message as the others.
  ClovaOcrProvider withUser(QStringLiteral("https://u:p@example.com/x"), QStringLiteral("k5"), quick());
  for (OcrProvider *p : std::initializer_list<OcrProvider *>{&a, &g, &c, &empty, &withUser}) {
    const Outcome o = attempt(*p, pngImage());
    ASSERT_TRUE(o.failure);
    EXPECT_TRUE(
        o.failure->message().endsWith(QStringLiteral("0: https 주소가 아니어서 요청을 보내지 않았습니다")))
        << o.failure->message().toStdString();
    EXPECT_FALSE(o.failure->retryable());
  }
  // Refused before any connection: each call above ended without one; what it queued has run.
  ASSERT_TRUE(drainQueue());
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(ProvidersTest, VisionErrorUnderStatus200IsNotRetryable) {
  service.addFault({.path = FakeService::kVisionPath,
                    .status = 200,
                    .rawBody = R"({"responses":[{"error":{"code":3,"message":"Bad image data."}}]})"});
  auto p = google();
  const Outcome o = attempt(*p, pngImage());
  ASSERT_TRUE(o.failure);
  // The service's own words follow "Vision: " without a status, since the HTTP status was 200 and
  // says nothing about the failure.
  EXPECT_EQ(o.failure->message(), QStringLiteral("Vision: Bad image data."));
  EXPECT_FALSE(o.failure->retryable());
  // No first response: an unreadable answer, not an OCR failure.
  service.addFault({.path = FakeService::kVisionPath, .status = 200, .rawBody = R"({"responses":[]})"});
  const Outcome shapeless = attempt(*p, pngImage());
  EXPECT_FALSE(shapeless.failure);
  EXPECT_FALSE(shapeless.otherFailure.isEmpty());
}

TEST_F(ProvidersTest, AnswersWithoutTextGiveTheEmptyText) {
  service.addFault(
      {.path = FakeService::kAzurePath, .status = 200, .rawBody = R"({"modelVersion":"2023-10-01"})"});
  auto a = azure();
  EXPECT_EQ(attempt(*a, pngImage()).text, QString());
  service.addFault({.path = FakeService::kVisionPath, .status = 200, .rawBody = R"({"responses":[{}]})"});
  auto g = google();
  EXPECT_EQ(attempt(*g, pngImage()).text, QString());
  // An empty field with a line break adds only the break; the ends are trimmed.
  service.addFault(
      {.path = service.ocr().clovaPath,
       .status = 200,
       .rawBody =
           R"({"images":[{"fields":[{"inferText":"  ","lineBreak":false},{"inferText":"하나","lineBreak":false},)"
           R"({"inferText":"","lineBreak":true},{"inferText":"둘","lineBreak":true},{"lineBreak":true}]}]})"});
  auto c = clova();
  // A field without a break is followed by a space, one with a break by "\n". The fields add up to
  // blanks, "하나 ", "\n", "둘\n" and a last "\n" from the field without text; trimming the ends
  // leaves the space before the inner break in place.
  EXPECT_EQ(attempt(*c, pngImage()).text, QStringLiteral("하나 \n둘"));
  service.addFault({.path = service.ocr().clovaPath, .status = 200, .rawBody = R"({"images":[{}]})"});
  EXPECT_EQ(attempt(*c, pngImage()).text, QString());
}

TEST_F(ProvidersTest, AbortEndsTheRequestInFlightAndRefusesLaterCalls) {
  service.addFault({.path = FakeService::kAzurePath, .times = -1, .hang = true});
  service.addFault({.path = FakeService::kServerOcrPath, .times = -1, .hang = true});
  auto a = azure();
  ServerOcrProvider s(api, quick());
  for (OcrProvider *p : std::initializer_list<OcrProvider *>{a.get(), &s}) {
    service.clearRequests();
    std::optional<OcrException> failure;
    bool ended = false;
    // The coroutine uses the captures through this lambda object, so the object must live until
    // the coroutine has ended, which is why it is a named variable. An exception other than
    // OcrException would leave ended false and fail the wait below.
    auto call = [&]() -> QCoro::Task<> {
      try {
        co_await p->recognize(pngImage(), QStringLiteral("a.png"), QStringLiteral("ko"));
      } catch (const OcrException &e) {
        failure = e;
      }
      ended = true;
    };
    auto running = call();
    // The abort has to meet a request in flight, so the test first waits until the service has
    // seen it; the standing hang fault then keeps it open.
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 1; }));
    p->abort();
    // Two seconds is less than the provider's limit of three, so a timeout cannot be mistaken for
    // the effect of abort().
    ASSERT_TRUE(waitUntil([&] { return ended; }, 2s));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->retryable());
    const Outcome later = attempt(*p, pngImage());
    ASSERT_TRUE(later.failure);
    EXPECT_FALSE(later.failure->retryable());
    ASSERT_TRUE(drainQueue()); // refused at once; what it queued has run
    // Still the one request from before the abort: the later call failed without sending anything.
    EXPECT_EQ(service.requests().size(), 1);
  }
}

// ---- the product's server ----

TEST_F(ProvidersTest, ServerFailuresByStatus) {
  struct Row {
    const char *name;
    std::function<void()> arrange;
    QString message;
    bool retryable;
  };
  // The server's rules differ from those of the cloud services: 503 is final here and retryable
  // there, while 401 and 403 are retryable here and final there. 413 and 503 become fixed codes;
  // the other rows carry the API client's own message with method and path.
  const std::vector<Row> rows = {
      {"413", [&] { service.addFault({.path = FakeService::kServerOcrPath, .status = 413}); },
       QStringLiteral("image_too_large"), false},
      {"503", [&] { service.addFault({.path = FakeService::kServerOcrPath, .status = 503}); },
       QStringLiteral("ocr_not_configured"), false},
      {"500",
       [&] {
         service.addFault({.path = FakeService::kServerOcrPath,
                           .status = 500,
                           .body = {{QStringLiteral("error"), QStringLiteral("boom")}}});
       },
       QStringLiteral("POST /ocr/page: HTTP 500 (boom)"), true},
      {"dropped", [&] { service.addFault({.path = FakeService::kServerOcrPath, .times = -1, .drop = true}); },
       QStringLiteral("POST /ocr/page: connection closed by the server"), true},
      // Refused even after the client's own refresh: the page may still go again.
      {"401 after refresh",
       [&] {
         // Two refusals are needed: the first makes the client renew its tokens, and the second
         // meets the repeated call. With one, the page would go through.
         service.addFault({.path = FakeService::kServerOcrPath,
                           .times = 2,
                           .status = 401,
                           .body = {{QStringLiteral("error"), QStringLiteral("unauthorized")}}});
       },
       QStringLiteral("POST /ocr/page: HTTP 401 (unauthorized)"), true},
      {"403",
       [&] {
         service.addFault({.path = FakeService::kServerOcrPath,
                           .status = 403,
                           .body = {{QStringLiteral("error"), QStringLiteral("forbidden")}}});
       },
       QStringLiteral("POST /ocr/page: HTTP 403 (forbidden)"), true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    service.clearFaults();
    service.clearRequests();
    row.arrange();
    // The provider is new for each row but the client is shared, so tokens renewed in one row are
    // the ones used by the rows after it.
    ServerOcrProvider p(api, quick());
    const Outcome o = attempt(p, pngImage());
    ASSERT_TRUE(o.failure) << o.otherFailure.toStdString();
    EXPECT_EQ(o.failure->message(), row.message);
    EXPECT_EQ(o.failure->retryable(), row.retryable);
    EXPECT_FALSE(o.failure->message().contains(service.access()));
  }
  // The refused 401 row did renew the tokens once before giving up.
  EXPECT_GE(service.refreshCount(), 1);
}

// An expired session is renewed once, as for every call to the service, and
// the page goes through on the renewed token.
TEST_F(ProvidersTest, AnExpiredSessionIsRenewedOnceAndThePageGoesThrough) {
  // The store still holds A1, so the first request goes out with the old token and is refused.
  service.expireAccess();
  ServerOcrProvider p(api, quick());
  const QByteArray image = pngImage();
  const Outcome o = attempt(p, image);
  ASSERT_TRUE(o.text) << (o.failure ? o.failure->message() : o.otherFailure).toStdString();
  EXPECT_EQ(*o.text, FakeService::ocrTextOf(image));
  EXPECT_EQ(service.refreshCount(), 1);
  const QList<SeenRequest> seen = service.requestsTo(FakeService::kServerOcrPath);
  // The refused request and its repetition after the renewal; the headers below show the old token
  // on the first and the service's current one on the second.
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer A1");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer " + service.access().toUtf8());
}

TEST(ServerOcr, ARefusedConnectionIsRetryable) {
  // The store stays empty: missing tokens do not stop the call, which gets as far as the refused
  // connection. The same refusal is not retryable for the cloud providers.
  MemorySecretStore tokens;
  ApiClient::Options o;
  o.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
  auto api = std::make_shared<ApiClient>(tokens, o);
  ServerOcrProvider p(api, {3s, 3s});
  const Outcome out = attempt(p, pngImage());
  ASSERT_TRUE(out.failure);
  EXPECT_EQ(out.failure->message(), QStringLiteral("POST /ocr/page: connection refused"));
  EXPECT_TRUE(out.failure->retryable());
}

// ---- the factory ----

TEST_F(ProvidersTest, TheFactoryPicksFromTheStoredChoiceAndFallsBackToTheServer) {
  struct Row {
    QMap<QString, QString> values;
    QString expected; // display name; empty: none from the settings
  };
  // A choice counts when each of its values is present and not empty. A missing endpoint, an empty
  // key or an unknown provider name gives none, and a key stored for another provider is not used
  // in its place.
  const std::vector<Row> rows = {
      {{}, {}},
      {{{ocrkeys::provider, QStringLiteral("clova")},
        {ocrkeys::clovaInvokeUrl, QStringLiteral("https://c")},
        {ocrkeys::clovaSecret, QStringLiteral("s")}},
       QStringLiteral("Naver Clova OCR")},
      {{{ocrkeys::provider, QStringLiteral("clova")}, {ocrkeys::clovaInvokeUrl, QStringLiteral("https://c")}},
       {}},
      {{{ocrkeys::provider, QStringLiteral("google")}, {ocrkeys::googleApiKey, QStringLiteral("k")}},
       QStringLiteral("Google Cloud Vision OCR")},
      {{{ocrkeys::provider, QStringLiteral("google")}, {ocrkeys::googleApiKey, QString()}}, {}},
      {{{ocrkeys::provider, QStringLiteral("azure")},
        {ocrkeys::azureEndpoint, QStringLiteral("https://a")},
        {ocrkeys::azureKey, QStringLiteral("k")}},
       QStringLiteral("Azure AI Vision OCR")},
      {{{ocrkeys::provider, QStringLiteral("azure")}, {ocrkeys::azureKey, QStringLiteral("k")}}, {}},
      {{{ocrkeys::provider, QStringLiteral("tesseract")}, {ocrkeys::googleApiKey, QStringLiteral("k")}}, {}},
  };
  for (const Row &row : rows) {
    MemorySecretStore secrets;
    secrets.values = row.values;
    // Null when the settings name no usable provider; the comparison turns that into an empty
    // name.
    std::unique_ptr<OcrProvider> fromSettings = wait(buildOcrProviderFromSettings(secrets));
    EXPECT_EQ(fromSettings ? fromSettings->displayName() : QString(), row.expected);
    // Makes the same choice from the same settings, but puts the server provider where the call
    // above gives null, so its result must not be null.
    std::unique_ptr<OcrProvider> any = wait(buildOcrProvider(api, secrets));
    ASSERT_TRUE(any);
    EXPECT_EQ(any->displayName(), row.expected.isEmpty() ? QStringLiteral("Parvel") : row.expected);
  }
  // Only the keys of the choice are read, in the table's order.
  MemorySecretStore secrets;
  // The endpoint is missing, yet the expected log still lists the key: all values of the choice
  // are read before it is judged. The store is a new one, so its log holds the reads of this call
  // alone.
  secrets.values = {{ocrkeys::provider, QStringLiteral("azure")}};
  wait(buildOcrProviderFromSettings(secrets));
  EXPECT_EQ(secrets.log,
            (QStringList{QStringLiteral("read:ocr.provider"), QStringLiteral("read:ocr.azure.endpoint"),
                         QStringLiteral("read:ocr.azure.key")}));
}

TEST(GoogleAddress, TheBuildSettingIsOverriddenByTheEnvironment) {
  // The variable belongs to the whole process, so it has to be removed again before other tests
  // run. The second check also relies on that, and shows that the address is worked out anew on
  // each call.
  qputenv("PARVEL_VISION_URL", "http://127.0.0.1:9");
  EXPECT_EQ(GoogleOcrProvider::defaultServiceUrl(), QStringLiteral("http://127.0.0.1:9"));
  qunsetenv("PARVEL_VISION_URL");
  EXPECT_TRUE(GoogleOcrProvider::defaultServiceUrl().startsWith(u"https://"));
}

TEST(AnswerText, CutsAt300CharactersWithAnEllipsis) {
  // The boundary: 300 characters pass unchanged, while 301 lose the last one and gain the
  // ellipsis, which comes on top of the 300 and is not counted among them.
  EXPECT_EQ(cutAnswerText(QString(300, u'a')), QString(300, u'a'));
  EXPECT_EQ(cutAnswerText(QString(301, u'a')), QString(300, u'a') + QChar(0x2026));
}

} // namespace
