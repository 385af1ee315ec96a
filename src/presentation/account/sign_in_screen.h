#pragma once

#include "presentation/ui/navigator.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parvel {

class AuthService;
class ProviderContainer;

// The first page while there is neither a session nor local-only mode: the
// browser sign-in, the e-mail sign-in, the way to sign-up and the start
// without an account. A sign-in makes the root view re-evaluate the session.
class SignInScreen : public Page {
  Q_OBJECT
public:
  explicit SignInScreen(ProviderContainer &container, QWidget *parent = nullptr);

  bool busy() const { return busy_; }
  // The message under the fields; none when hidden.
  std::optional<QString> error() const { return error_; }

  void signInWithEmail();
  void signInWithGoogle();
  void startLocalOnly();
  void openSignUp();

private:
  using Operation = std::function<QCoro::Task<>(AuthService &)>;
  QCoro::Task<> run(Operation operation);
  void setBusy(bool busy);
  void setError(std::optional<QString> error);

  ProviderContainer &container_;
  QLineEdit *email_ = nullptr;
  QLineEdit *password_ = nullptr;
  QLabel *errorLabel_ = nullptr;
  QList<QPushButton *> buttons_;
  std::optional<QString> error_;
  bool busy_ = false;
};

} // namespace parvel
