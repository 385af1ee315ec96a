/*
 * Reads the stored choice first, then the values that choice needs, and builds the matching
 * provider once they are all non-empty. buildOcrProvider() runs the same lookup and puts the
 * server provider in place of a null result, so an incomplete cloud setting leads to the server
 * and not to an error.
 */
#include "data/ocr/ocr_provider_factory.h"

#include "data/ocr/cloud_ocr_providers.h"
#include "data/ocr/server_ocr_provider.h"
#include "data/remote/secret_store.h"

namespace parvel {

// The store is held by reference across every co_await, so it must outlive the task.
QCoro::Task<std::unique_ptr<OcrProvider>> buildOcrProviderFromSettings(SecretStore &secrets,
                                                                       OcrProviderOptions options) {
  // A missing entry reads as an empty string, which matches no branch below.
  const QString choice = (co_await secrets.read(ocrkeys::provider)).value_or(QString());
  if (choice == u"clova") {
    const QString url = (co_await secrets.read(ocrkeys::clovaInvokeUrl)).value_or(QString());
    const QString secret = (co_await secrets.read(ocrkeys::clovaSecret)).value_or(QString());
    if (!url.isEmpty() && !secret.isEmpty())
      co_return std::make_unique<ClovaOcrProvider>(url, secret, options.timeouts);
  } else if (choice == u"google") {
    const QString key = (co_await secrets.read(ocrkeys::googleApiKey)).value_or(QString());
    if (!key.isEmpty())
      co_return std::make_unique<GoogleOcrProvider>(
          key, options.visionUrl.isEmpty() ? GoogleOcrProvider::defaultServiceUrl() : options.visionUrl,
          options.timeouts);
  } else if (choice == u"azure") {
    const QString endpoint = (co_await secrets.read(ocrkeys::azureEndpoint)).value_or(QString());
    const QString key = (co_await secrets.read(ocrkeys::azureKey)).value_or(QString());
    if (!endpoint.isEmpty() && !key.isEmpty())
      co_return std::make_unique<AzureOcrProvider>(endpoint, key, options.timeouts);
  }
  // Reached for an unset or unknown choice and for an incomplete one, such as "azure" with an
  // endpoint but no key.
  co_return std::unique_ptr<OcrProvider>();
}

QCoro::Task<std::unique_ptr<OcrProvider>> buildOcrProvider(std::shared_ptr<ApiClient> client,
                                                           SecretStore &secrets, OcrProviderOptions options) {
  std::unique_ptr<OcrProvider> cloud = co_await buildOcrProviderFromSettings(secrets, options);
  if (cloud)
    co_return cloud;
  co_return std::make_unique<ServerOcrProvider>(std::move(client), options.timeouts);
}

} // namespace parvel
