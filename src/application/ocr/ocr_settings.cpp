/*
 * Carries the recognition credentials between the secure storage and a plain struct, and tries
 * them with one real request. Storage errors in reading and writing come back as text in the
 * result, where an empty string means success. The check uses what is stored, so edited values
 * count only after they are written.
 */
#include "application/ocr/ocr_settings.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/ocr/ocr_provider_factory.h"
#include "data/remote/secret_store.h"

#include <QStringList>

namespace parvel {

QString defaultOcrLanguageHint() {
  return appLangCode(appLang());
}

const QByteArray &ocrTestPng() {
  // Wraps the literal without copying, which its static lifetime allows; the explicit length is
  // needed because the data contains zero bytes.
  static const QByteArray png =
      QByteArray::fromRawData("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00"
                              "\x01\x00\x00\x00\x01\x08\x02"
                              "\x00\x00\x00\x90\x77\x53\xDE\x00\x00\x00\x0C\x49\x44\x41\x54\x08\xD7\x63\xF8"
                              "\xFF\xFF\x3F\x00\x05\xFE\x02"
                              "\xFE\xDC\xCC\x59\xE7\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
                              69);
  return png;
}

QCoro::Task<OcrSettingsRead> OcrSettings::read() const {
  // This copy keeps the storage alive across suspensions even if the settings object is destroyed
  // meanwhile.
  std::shared_ptr<SecretStore> secrets = secrets_;
  OcrSettingsRead read;
  OcrSettingsValues &v = read.values;
  try {
    if (std::optional<QString> stored = co_await secrets->read(ocrkeys::provider))
      v.provider = *stored;
    // A named list: a braced list does not outlive a suspension reliably with GCC 12.
    const QStringList keys{ocrkeys::clovaInvokeUrl, ocrkeys::clovaSecret, ocrkeys::googleApiKey,
                           ocrkeys::azureEndpoint, ocrkeys::azureKey};
    // Paired with the keys by position: index 2 reads the googleApiKey entry into v.googleApiKey.
    // Insert a new key at the same index in both lists.
    const QList<QString *> fields{&v.clovaInvokeUrl, &v.clovaSecret, &v.googleApiKey, &v.azureEndpoint,
                                  &v.azureKey};
    for (qsizetype i = 0; i < keys.size(); ++i)
      *fields[i] = (co_await secrets->read(keys[i])).value_or(QString());
  } catch (const SecretStoreError &e) {
    read.problem = e.message();
  }
  // Also runs after a storage error, and replaces a stored empty choice.
  if (v.provider != u"clova" && v.provider != u"google" && v.provider != u"azure")
    v.provider = QStringLiteral("clova");
  co_return read;
}

QCoro::Task<QString> OcrSettings::write(OcrSettingsValues values) const {
  std::shared_ptr<SecretStore> secrets = secrets_;
  const QList<std::pair<QString, QString>> entries{
      {ocrkeys::provider, values.provider},           {ocrkeys::clovaInvokeUrl, values.clovaInvokeUrl},
      {ocrkeys::clovaSecret, values.clovaSecret},     {ocrkeys::googleApiKey, values.googleApiKey},
      {ocrkeys::azureEndpoint, values.azureEndpoint}, {ocrkeys::azureKey, values.azureKey}};
  try {
    // Stops at the first refusal: if the fourth entry fails, the first three are already stored.
    for (const auto &[key, value] : entries)
      co_await secrets->write(key, value);
  } catch (const SecretStoreError &e) {
    co_return e.message();
  }
  co_return QString();
}

QCoro::Task<OcrSettingsCheck> OcrSettings::check(OcrProviderOptions options) const {
  std::shared_ptr<SecretStore> secrets = secrets_;
  try {
    std::unique_ptr<OcrProvider> provider = co_await buildOcrProviderFromSettings(*secrets, options);
    if (!provider)
      co_return OcrSettingsCheck{};
    // The recognised text is ignored, so finding none in the blank image still passes; only an
    // exception fails the check.
    co_await provider->recognize(ocrTestPng(), QStringLiteral("test.png"), QStringLiteral("ko"));
    co_return OcrSettingsCheck{OcrSettingsCheck::Outcome::answered, provider->displayName()};
  } catch (const std::exception &e) {
    co_return OcrSettingsCheck{OcrSettingsCheck::Outcome::failed, errorText(e)};
  }
}

} // namespace parvel
