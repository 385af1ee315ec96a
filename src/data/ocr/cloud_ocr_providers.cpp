/*
 * Turns a page image into text through one of three web services. Each recognize() makes its
 * request, sends it through the shared exchange() and passes the body to a reader that picks the
 * text out of the JSON. exchange() throws unless the status is 2xx, so the readers see successful
 * answers only; failure messages that quote an answer go through scrub() first. One service takes
 * the raw image bytes, the other two take base64 inside JSON, which is built before the exchange.
 */
#include "data/ocr/cloud_ocr_providers.h"

#include "build_config.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/formatters.h"
#include "core/util/text_util.h"
#include "data/ocr/ocr_json.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>
#include <QtConcurrent>

namespace parvel {

// ---- shared ----

QString CloudOcrProvider::scrub(QString text) const {
  // A secret of one to three characters could match ordinary text all over the message, so it is
  // not replaced.
  if (secret_.size() >= 4)
    text.replace(secret_, QStringLiteral("•••"));
  return text;
}

// Always throws, so callers need no return after it. Status 0 stands for no HTTP answer: the
// message then starts like "Azure 0: ", against "Azure 429: " for a refused request.
void CloudOcrProvider::fail(int status, const QString &what, bool retryable) const {
  throw OcrException(scrub(prefix_ + QString::number(status) + QStringLiteral(": ") + what), retryable);
}

QCoro::Task<QByteArray> CloudOcrProvider::exchange(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
                                                   QByteArray body) {
  // Has to come before the post, because the key is already in the headers or in the query of the
  // URL.
  if (!HttpClient::isSafeAddress(url))
    fail(0, tr(QStringLiteral("https 주소가 아니어서 요청을 보내지 않았습니다")), false);
  const OcrHttpResult r = co_await http_.post(std::move(url), std::move(headers), std::move(body));
  if (!r.answered())
    fail(0, r.problem, false);
  if (r.status < 200 || r.status > 299) {
    const QString text =
        r.body.isEmpty() ? QStringLiteral("no answer body") : cutAnswerText(QString::fromUtf8(r.body));
    // Too many requests and server errors may pass with time, so 429 and 503 are retryable; a 400
    // or 401 would meet the same refusal again.
    fail(r.status, text, r.status == 429 || r.status >= 500);
  }
  co_return r.body;
}

// The bodies and answers are made and read outside the coroutines: GCC 12
// miscompiles brace-initialiser lists inside a coroutine body.
namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

Headers headers(const char *secretName, const QString &secret, const char *contentType) {
  Headers h;
  // Null when the key travels in the URL instead of a header.
  if (secretName)
    h.append({QByteArray(secretName), secret.toUtf8()});
  h.append({QByteArray("Content-Type"), QByteArray(contentType)});
  return h;
}

QString readAzure(const QByteArray &body) {
  const QJsonObject answer = ocrjson::object(body);
  QStringList lines;
  // A missing member reads as an empty object or array in Qt's JSON classes, so an answer without
  // blocks gives no lines instead of an error.
  const QJsonArray blocks =
      answer.value(QLatin1String("readResult")).toObject().value(QLatin1String("blocks")).toArray();
  for (const QJsonValue &block : blocks)
    for (const QJsonValue &line : block.toObject().value(QLatin1String("lines")).toArray())
      lines.append(ocrjson::textOf(line.toObject().value(QLatin1String("text"))));
  return text::trim(lines.join(u'\n'));
}

QByteArray googleBody(const QByteArray &image, const QString &lang) {
  using namespace ocrjson;
  // The parts are finished JSON text nested into each other, so each plain string has to go
  // through str() to be quoted.
  const QByteArray request =
      obj({{"image", obj({{"content", base64(image)}})},
           {"features", arr({obj({{"type", str(QStringLiteral("DOCUMENT_TEXT_DETECTION"))}})})},
           {"imageContext", obj({{"languageHints", arr({str(lang)})}})}});
  return obj({{"requests", arr({request})}});
}

QUrl googleUrl(QString base, const QString &key) {
  while (base.endsWith(u'/'))
    base.chop(1);
  QUrl url(base + QStringLiteral("/v1/images:annotate"), QUrl::StrictMode);
  QUrlQuery q;
  // QUrlQuery expects values already encoded. A plus sign left as it is could be read as a space
  // by the server, so "a+b" goes out as "a%2Bb".
  q.addQueryItem(QStringLiteral("key"), QString::fromLatin1(QUrl::toPercentEncoding(key)));
  url.setQuery(q);
  return url;
}

// The text, or the error of the first response as the failure's message.
std::pair<QString, std::optional<QString>> readGoogle(const QByteArray &body) {
  // googleBody() puts a single request in the list, so only the first response is read.
  const QJsonArray responses = ocrjson::object(body).value(QLatin1String("responses")).toArray();
  if (responses.isEmpty() || !responses.first().isObject())
    throw FormatError(tr(QStringLiteral("OCR 응답 형식이 올바르지 않습니다")));
  const QJsonObject first = responses.first().toObject();
  const QJsonValue error = first.value(QLatin1String("error"));
  // The service can report a failed image inside a 2xx answer. A missing error and a null one both
  // mean success.
  if (!error.isUndefined() && !error.isNull())
    return {QString(), ocrjson::textOf(error.toObject().value(QLatin1String("message")))};
  return {text::trim(ocrjson::textOf(
              first.value(QLatin1String("fullTextAnnotation")).toObject().value(QLatin1String("text")))),
          std::nullopt};
}

QByteArray clovaBody(const QByteArray &image, const QString &pageName, const QString &lang) {
  using namespace ocrjson;
  const QByteArray imageObject = obj({{"format", str(ClovaOcrProvider::formatOf(image, pageName))},
                                      {"name", str(pageName)},
                                      {"data", base64(image)}});
  // The id and the time are made on each call, so a repeated page goes out as a new request. The
  // timestamp skips str() and is thus a JSON number.
  return obj({{"version", str(QStringLiteral("V2"))},
              {"requestId", str(QUuid::createUuid().toString(QUuid::WithoutBraces))},
              {"timestamp", QByteArray::number(QDateTime::currentMSecsSinceEpoch())},
              {"lang", str(lang)},
              {"images", arr({imageObject})}});
}

QString readClova(const QByteArray &body) {
  const QJsonArray images = ocrjson::object(body).value(QLatin1String("images")).toArray();
  if (images.isEmpty() || !images.first().isObject())
    throw FormatError(tr(QStringLiteral("OCR 응답 형식이 올바르지 않습니다")));
  QString out;
  for (const QJsonValue &v : images.first().toObject().value(QLatin1String("fields")).toArray()) {
    const QJsonObject field = v.toObject();
    out += ocrjson::textOf(field.value(QLatin1String("inferText")));
    // Each field is followed by a separator: "A", "B" with a line break and "C" give "A B", a new
    // line and "C ", whose last space the trim removes.
    out += field.value(QLatin1String("lineBreak")).toBool() ? u'\n' : u' ';
  }
  return text::trim(out);
}

// Encoding a page of some megabytes into base64 JSON, or reading an answer that
// large (the cap is 16 MiB), takes long enough to be seen as a stall of the
// window: large ones are done on a worker. Small ones are done at once, which
// costs less than the hop. Function pointers and values only: GCC 12
// mishandles a lambda passed into an awaited call.
constexpr qsizetype kWorkerBytes = 64 * 1024;

// Runs work on the calling thread below 65536 bytes and on the thread pool from there on. The
// arguments are taken by value, so the coroutine and the job hold their own and do not depend on
// the caller's variables.
template <typename R, typename... A>
QCoro::Task<R> onWorkerIfLarge(qsizetype bytes, R (*work)(const A &...), A... args) {
  if (bytes < kWorkerBytes)
    co_return work(args...);
  QFuture<R> job = QtConcurrent::run(work, std::move(args)...);
  co_return co_await awaitJob(std::move(job));
}

} // namespace

// ---- Azure ----

AzureOcrProvider::AzureOcrProvider(QString endpoint, QString key, OcrTimeouts timeouts)
    : CloudOcrProvider(QStringLiteral("Azure "), key, timeouts), endpoint_(std::move(endpoint)) {}

QUrl AzureOcrProvider::requestUrl() const {
  QString base = endpoint_;
  // A copied "https://x/" would otherwise give "//computervision" and a 404.
  if (base.endsWith(u'/'))
    base.chop(1);
  QUrl url(base + QStringLiteral("/computervision/imageanalysis:analyze"), QUrl::StrictMode);
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("api-version"), QStringLiteral("2024-02-01"));
  q.addQueryItem(QStringLiteral("features"), QStringLiteral("read"));
  url.setQuery(q);
  return url;
}

QCoro::Task<QString> AzureOcrProvider::recognize(QByteArray image, QString pageName, QString lang) {
  Q_UNUSED(pageName);
  Q_UNUSED(lang);
  // The image is the whole body here, so there is nothing to encode first. The page name and
  // language are not sent.
  const QByteArray body = co_await exchange(
      requestUrl(), headers("Ocp-Apim-Subscription-Key", secret_, "application/octet-stream"),
      std::move(image));
  co_return co_await onWorkerIfLarge(body.size(), &readAzure, body);
}

// ---- Google ----

GoogleOcrProvider::GoogleOcrProvider(QString apiKey, QString serviceUrl, OcrTimeouts timeouts)
    : CloudOcrProvider(QStringLiteral("Vision "), apiKey, timeouts), serviceUrl_(std::move(serviceUrl)) {}

QString GoogleOcrProvider::defaultServiceUrl() {
  // A variable holding only spaces counts as unset. An address from here still has to pass the
  // check in exchange().
  const QString env = qEnvironmentVariable("PARVEL_VISION_URL").trimmed();
  return env.isEmpty() ? QString::fromUtf8(build::kVisionServiceUrl) : env;
}

QCoro::Task<QString> GoogleOcrProvider::recognize(QByteArray image, QString pageName, QString lang) {
  Q_UNUSED(pageName);
  QByteArray request = co_await onWorkerIfLarge(image.size(), &googleBody, image, lang);
  // The request now holds the image as base64, a third larger: 3 MB became 4 MB. Letting go of the
  // raw bytes avoids holding both through the upload.
  image.clear();
  const QByteArray body = co_await exchange(googleUrl(serviceUrl_, secret_),
                                            headers(nullptr, {}, "application/json"), std::move(request));
  const auto [text, error] = co_await onWorkerIfLarge(body.size(), &readGoogle, body);
  // Thrown here and not through fail(), since the HTTP status was a success and has no place in
  // the message. It is not retryable.
  if (error)
    throw OcrException(scrub(QStringLiteral("Vision: ") + cutAnswerText(*error)), false);
  co_return text;
}

// ---- CLOVA ----

ClovaOcrProvider::ClovaOcrProvider(QString invokeUrl, QString secret, OcrTimeouts timeouts)
    : CloudOcrProvider(QStringLiteral("Clova "), secret, timeouts), invokeUrl_(std::move(invokeUrl)) {}

// The content decides first and the name is only the fallback: "scan.JPEG" gives "jpg", and a name
// without a dot is returned whole in lower case.
QString ClovaOcrProvider::formatOf(const QByteArray &image, const QString &pageName) {
  if (const std::optional<QString> sniffed = sniffImageFormat(image))
    return *sniffed;
  const qsizetype dot = pageName.lastIndexOf(u'.');
  QString ext = (dot < 0 ? pageName : pageName.mid(dot + 1)).toLower();
  return ext == u"jpeg" ? QStringLiteral("jpg") : ext;
}

QCoro::Task<QString> ClovaOcrProvider::recognize(QByteArray image, QString pageName, QString lang) {
  // The size tested is that of the raw image, before base64 makes it larger.
  QByteArray request = co_await onWorkerIfLarge(image.size(), &clovaBody, image, pageName, lang);
  image.clear();
  // Strict parsing keeps a malformed address invalid instead of repairing it, so exchange()
  // refuses it before the secret is sent.
  const QByteArray body =
      co_await exchange(QUrl(invokeUrl_, QUrl::StrictMode),
                        headers("X-OCR-SECRET", secret_, "application/json"), std::move(request));
  co_return co_await onWorkerIfLarge(body.size(), &readClova, body);
}

} // namespace parvel
