#pragma once
// The recognition settings the settings screen edits: the chosen cloud
// service and its credentials, kept in the secure credential storage, and a
// one-call check of them.

#include "domain/models/ocr_options.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace parvel {

class SecretStore;

// The test image of the check: a complete 1 x 1 white RGB PNG of 69 bytes.
const QByteArray &ocrTestPng();

// The language hint a recognition run starts with: the UI language's code
// ("ko", "en", "ja" or "zh"), the language of the books its reader most
// likely scans.
QString defaultOcrLanguageHint();

// The values of the settings screen's fields.
struct OcrSettingsValues {
  QString provider = QStringLiteral("clova"); // "clova", "google" or "azure"
  QString clovaInvokeUrl;
  QString clovaSecret;
  QString googleApiKey;
  QString azureEndpoint;
  QString azureKey;
};

// What was read; `problem` is the storage's message when it refused
// (the values read up to then are kept).
struct OcrSettingsRead {
  OcrSettingsValues values;
  QString problem;
};

// How a check ended: no complete credentials for the chosen service, the
// service answered (`text` is its name), or it failed (`text` says why).
struct OcrSettingsCheck {
  enum class Outcome { incomplete, answered, failed };
  Outcome outcome = Outcome::incomplete;
  QString text;
};

class OcrSettings {
public:
  explicit OcrSettings(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) {}

  // An unknown stored choice reads as "clova".
  QCoro::Task<OcrSettingsRead> read() const;
  // Every value in turn; the storage's message when it refused one, else empty.
  QCoro::Task<QString> write(OcrSettingsValues values) const;
  // One recognition of a blank test image with the stored settings.
  QCoro::Task<OcrSettingsCheck> check(OcrProviderOptions options) const;

private:
  std::shared_ptr<SecretStore> secrets_;
};

} // namespace parvel
