#pragma once

#include "data/ocr/ocr_provider.h"

#include <memory>

namespace parvel {

class ApiClient;
class RequestAbort;

// The product's own server: POST "/ocr/page" through the one API client, so
// its base address, bearer token and refresh apply.
class ServerOcrProvider final : public OcrProvider {
public:
  explicit ServerOcrProvider(std::shared_ptr<ApiClient> client, OcrTimeouts timeouts = {});
  ~ServerOcrProvider() override;
  QString displayName() const override { return QStringLiteral("Parvel"); }
  QCoro::Task<QString> recognize(QByteArray image, QString pageName, QString lang) override;
  void abort() override;

private:
  std::shared_ptr<ApiClient> client_;
  OcrTimeouts timeouts_;
  std::shared_ptr<RequestAbort> abort_;
};

} // namespace parvel
