#pragma once
// The choice of the cloud recognition service and its credentials, kept in
// the secure credential storage; a save and a one-call verification.

#include "application/ocr/ocr_settings.h"
#include "application/providers/provider_container.h"
#include "presentation/ui/navigator.h"

#include <QByteArray>
#include <QCoroTask>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace parvel {

class SecretStore;
class Spinner;

class OcrSettingsScreen : public Page {
  Q_OBJECT
public:
  explicit OcrSettingsScreen(ProviderContainer &container, OcrProviderOptions options = {},
                             QWidget *parent = nullptr);

  QString choice() const { return choice_; }
  bool isLoading() const { return loading_; }
  bool isBusy() const { return busy_; }

private:
  QCoro::Task<> load();
  // False when the storage refused the values (its snack bar is shown).
  QCoro::Task<bool> save();
  QCoro::Task<> verify();
  void setChoice(const QString &choice);
  void setBusy(bool busy);
  void refreshButtons();

  std::shared_ptr<SecretStore> secrets_;
  OcrProviderOptions options_;
  QString choice_ = QStringLiteral("clova");
  bool loading_ = true;
  bool busy_ = false;
  bool saving_ = false;

  QStackedWidget *body_;
  QComboBox *provider_;
  QWidget *clovaGroup_;
  QWidget *googleGroup_;
  QWidget *azureGroup_;
  QLineEdit *invokeUrl_;
  QLineEdit *clovaSecret_;
  QLineEdit *googleKey_;
  QLineEdit *azureEndpoint_;
  QLineEdit *azureKey_;
  QPushButton *saveButton_;
  QPushButton *verifyButton_;
  Spinner *verifySpinner_;
};

} // namespace parvel
