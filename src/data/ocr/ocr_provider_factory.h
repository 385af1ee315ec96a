#pragma once
// Picks the recognition service from the settings kept in the secure
// credential storage; without a complete cloud setting, the product's server.

#include "data/ocr/ocr_provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace parvel {

class ApiClient;
class SecretStore;

namespace ocrkeys {
inline const QString provider = QStringLiteral("ocr.provider");
inline const QString clovaInvokeUrl = QStringLiteral("ocr.clova.invokeUrl");
inline const QString clovaSecret = QStringLiteral("ocr.clova.secret");
inline const QString googleApiKey = QStringLiteral("ocr.google.apiKey");
inline const QString azureEndpoint = QStringLiteral("ocr.azure.endpoint");
inline const QString azureKey = QStringLiteral("ocr.azure.key");
} // namespace ocrkeys

// "ocr.provider" and then only the keys of that choice: a cloud provider when
// its values are all non-empty, else none. Each call builds a new provider.
QCoro::Task<std::unique_ptr<OcrProvider>> buildOcrProviderFromSettings(SecretStore &secrets,
                                                                       OcrProviderOptions options = {});
// The same, falling back to the product's server; never none.
QCoro::Task<std::unique_ptr<OcrProvider>>
buildOcrProvider(std::shared_ptr<ApiClient> client, SecretStore &secrets, OcrProviderOptions options = {});

} // namespace parvel
