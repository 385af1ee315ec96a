/*
 * Sends a page image as base64 JSON through the API client and translates HTTP failures into
 * OcrException with a decision on retrying. One abort object is shared by all requests of a
 * provider; once triggered by abort() or the destructor, it also blocks later calls.
 */
#include "data/ocr/server_ocr_provider.h"

#include "core/i18n/tr.h"
#include "data/remote/api_client.h"

#include <QJsonObject>

namespace parvel {

ServerOcrProvider::ServerOcrProvider(std::shared_ptr<ApiClient> client, OcrTimeouts timeouts)
    : client_(std::move(client)), timeouts_(timeouts), abort_(std::make_shared<RequestAbort>()) {}

ServerOcrProvider::~ServerOcrProvider() {
  abort_->trigger();
}

void ServerOcrProvider::abort() {
  abort_->trigger();
}

QCoro::Task<QString> ServerOcrProvider::recognize(QByteArray image, QString, QString lang) {
  if (abort_->isTriggered())
    throw OcrException(QStringLiteral("cancelled"), false);
  ApiRequest r;
  r.method = "POST";
  r.path = QStringLiteral("/ocr/page");
  r.json = QJsonObject{{QStringLiteral("image"), QString::fromLatin1(image.toBase64())},
                       {QStringLiteral("lang"), lang}};
  // The JSON now holds the image in a form a third larger, so the raw bytes are dropped before the
  // wait.
  image.clear();
  r.timeouts = HttpTimeouts{timeouts_.connect, timeouts_.inactivity, timeouts_.deadline};
  r.maxAnswerBytes = 16LL << 20;
  r.abort = abort_;
  // The coroutine's own reference keeps the client alive across the wait.
  std::shared_ptr<ApiClient> client = client_;
  ApiResponse answer;
  try {
    answer = co_await client->send(std::move(r));
  } catch (const HttpError &e) {
    // Tested before the status, since a cancelled request must not fall through to the retryable
    // error below.
    if (abort_->isTriggered())
      throw OcrException(QStringLiteral("cancelled"), false);
    const int status = e.hasResponse() ? e.status() : 0;
    if (status == 413)
      throw OcrException(QStringLiteral("image_too_large"), false);
    if (status == 503)
      throw OcrException(QStringLiteral("ocr_not_configured"), false);
    // A 401 or 403 comes after the client's own refresh of the session; the
    // job may still send the page again, as for any passing failure.
    const QString message = e.message().isEmpty() ? QStringLiteral("server error") : e.message();
    throw OcrException(message, true);
  }
  const QJsonValue text = answer.object().value(QLatin1String("text"));
  // A missing or null member means a page without text, while a member of another type is a
  // malformed answer.
  if (text.isUndefined() || text.isNull())
    co_return QString();
  if (!text.isString())
    throw FormatError(tr(QStringLiteral("OCR 응답 형식이 올바르지 않습니다")));
  co_return text.toString();
}

} // namespace parvel
