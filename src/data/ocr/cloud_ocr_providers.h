#pragma once
// The three cloud services for which the user holds credentials of their own.

#include "data/ocr/ocr_http.h"
#include "data/ocr/ocr_provider.h"

#include <QString>
#include <QUrl>

namespace parvel {

// Shared by the three: the secret-free failure message, the address check.
class CloudOcrProvider : public OcrProvider {
public:
  void abort() override { http_.abort(); }

protected:
  CloudOcrProvider(QString prefix, QString secret, OcrTimeouts timeouts)
      : prefix_(std::move(prefix)), secret_(std::move(secret)), http_(timeouts) {}

  // POSTs and hands back a 2xx answer's body; every other outcome becomes an
  // OcrException: prefix, status (0 without an answer), ": ", the answer's
  // body cut to 300 characters, or the client's own message. Retryable for
  // 429 and 5xx only.
  QCoro::Task<QByteArray> exchange(QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
                                   QByteArray body);
  // Any text a message shows, with the secret blanked should an answer echo it.
  QString scrub(QString text) const;
  [[noreturn]] void fail(int status, const QString &what, bool retryable) const;

  QString prefix_; // "Azure ", "Vision ", "Clova "
  QString secret_;
  OcrHttpClient http_;
};

// Azure AI Vision image analysis, read feature.
class AzureOcrProvider final : public CloudOcrProvider {
public:
  AzureOcrProvider(QString endpoint, QString key, OcrTimeouts timeouts = {});
  QString displayName() const override { return QStringLiteral("Azure AI Vision OCR"); }
  QCoro::Task<QString> recognize(QByteArray image, QString pageName, QString lang) override;
  // The request address: one trailing "/" of the endpoint dropped, then the path and query.
  QUrl requestUrl() const;

private:
  QString endpoint_;
};

// Google Cloud Vision, document text detection.
class GoogleOcrProvider final : public CloudOcrProvider {
public:
  GoogleOcrProvider(QString apiKey, QString serviceUrl = defaultServiceUrl(), OcrTimeouts timeouts = {});
  QString displayName() const override { return QStringLiteral("Google Cloud Vision OCR"); }
  QCoro::Task<QString> recognize(QByteArray image, QString pageName, QString lang) override;
  // PARVEL_VISION_URL when set, else the address fixed at configuration.
  static QString defaultServiceUrl();

private:
  QString serviceUrl_;
};

// Naver CLOVA OCR, general request version 2.
class ClovaOcrProvider final : public CloudOcrProvider {
public:
  ClovaOcrProvider(QString invokeUrl, QString secret, OcrTimeouts timeouts = {});
  QString displayName() const override { return QStringLiteral("Naver Clova OCR"); }
  QCoro::Task<QString> recognize(QByteArray image, QString pageName, QString lang) override;
  // The "format" member: the sniffed format, else the page name's extension.
  static QString formatOf(const QByteArray &image, const QString &pageName);

private:
  QString invokeUrl_;
};

} // namespace parvel
