#pragma once

#include "application/providers/provider_container.h"
#include "application/settings/key_bindings.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/navigator.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace parvel {

class WindowTrayService;

// A tappable list row: an icon, a title, an optional subtitle and something
// at its end (a chevron, a switch, a key label).
class ListRow : public QAbstractButton {
  Q_OBJECT
public:
  ListRow(const QString &objectName, std::optional<Icon> icon, const QString &title,
          const QString &subtitle = {}, QWidget *trailing = nullptr, QWidget *parent = nullptr);
  QString title() const;
  QString subtitle() const;
  void setSubtitle(const QString &text);
  void setDanger();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  IconLabel *icon_;
  QLabel *title_;
  QLabel *subtitle_;
};

// The signed-in user's profile with its account actions, or in local-only
// mode a notice with the way to sign in; followed in both by the language and
// application settings.
class AccountScreen : public Page {
  Q_OBJECT
public:
  using PageFactory = std::function<Page *(ProviderContainer &)>;
  enum class View { loading, localOnly, account, error };

  // `ocrSettings` makes the recognition settings page; without it the row
  // opens nothing.
  explicit AccountScreen(ProviderContainer &container, PageFactory ocrSettings = {},
                         QWidget *parent = nullptr);

  View view() const;
  std::optional<QJsonObject> profile() const { return me_; }
  std::optional<QString> error() const { return error_; }
  bool needsRelogin() const { return needsRelogin_; }
  bool closeToTray() const { return closeToTray_; }
  bool launchAtStartup() const { return launchAtStartup_; }

  // The rows' actions.
  void editNickname();
  void changePassword();
  void addEmailSignIn();
  void linkGoogle();
  void signOut();
  void relogin();
  void deleteAccount();
  void retry();
  void goToSignIn();
  void setCloseToTray(bool value);
  void setLaunchAtStartup(bool value);
  void captureKey(KeyAction action);
  void resetKeys();
  void openLanguage();
  void openOcrSettings();

  // The message of a failed account operation; a 401 marks re-login.
  QString friendly(const std::exception &e);
  // "local" → 이메일, "google" → Google, ...: distinct, in order of first appearance.
  static QString providerLabels(const QStringList &providers);

private:
  QCoro::Task<> load();
  QCoro::Task<> nicknameFlow();
  QCoro::Task<> passwordFlow();
  QCoro::Task<> emailFlow(std::optional<QString> email);
  QCoro::Task<> googleFlow();
  QCoro::Task<bool> finishChange(QCoro::Task<> change, bool reload, QString done);
  void applyTraySetting(void (WindowTrayService::*set)(bool), bool value, bool &inForce,
                        const char *switchName);
  QCoro::Task<> signOutFlow(bool ask);
  QCoro::Task<> deleteFlow();
  QCoro::Task<> captureFlow(KeyAction action);
  void rebuild();
  QWidget *accountView();
  QWidget *localOnlyView();
  QWidget *errorView();
  void addSettings(QVBoxLayout *list);
  void showKeys();
  void snack(const QString &text);
  bool localMode() const;

  ProviderContainer &container_;
  PageFactory ocrSettings_;
  QVBoxLayout *bodyBox_ = nullptr;
  QWidget *body_ = nullptr;
  std::optional<QJsonObject> me_;
  std::optional<QString> error_;
  bool loading_ = true;
  bool closeToTray_ = true;
  bool launchAtStartup_ = false;
  bool needsRelogin_ = false;
  QList<QLabel *> keyLabels_;
  ListRow *languageRow_ = nullptr;
  Subscription keysSub_;
  Subscription langSub_;
};

} // namespace parvel
