#pragma once
// One page image in, its text out, through one recognition service.

#include "core/util/errors.h"
#include "domain/models/ocr_options.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>

namespace parvel {

// A failed recognition. The message is shown as it stands (it names the
// service, the status and what the service said, never an address or a key);
// retryable says whether the same page may be sent again.
class OcrException : public AppError {
public:
  OcrException(QString message, bool retryable) : AppError(std::move(message)), retryable_(retryable) {}
  bool retryable() const { return retryable_; }
  // "OcrException: " and the message.
  QString toString() const { return QStringLiteral("OcrException: ") + message(); }

private:
  bool retryable_;
};

// One service. A call is one request; the provider never retries by itself
// and holds nothing between calls but its HTTP client.
class OcrProvider {
public:
  virtual ~OcrProvider() = default;
  virtual QString displayName() const = 0;
  // The recognised text of one encoded image (JPEG, PNG or TIFF in practice).
  // Throws OcrException for a failed exchange, FormatError for an answer of
  // another shape.
  virtual QCoro::Task<QString> recognize(QByteArray image, QString pageName,
                                         QString lang = QStringLiteral("ko")) = 0;
  // Aborts the request in flight (it fails at once, not retryable) and refuses
  // every later call: the screen that owned the run has gone.
  virtual void abort() = 0;
};

// An answer body as a message may show it: at most 300 characters, then "…".
QString cutAnswerText(const QString &text);

} // namespace parvel
