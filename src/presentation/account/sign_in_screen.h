#pragma once

#include "presentation/account/account_form_page.h"

#include <QList>

class QLineEdit;
class QPushButton;

namespace parvel {

// The first page while there is neither a session nor local-only mode: the
// browser sign-in, the e-mail sign-in, the way to sign-up and the start
// without an account. A sign-in makes the root view re-evaluate the session.
class SignInScreen : public AccountFormPage {
  Q_OBJECT
public:
  explicit SignInScreen(ProviderContainer &container, QWidget *parent = nullptr);

  void signInWithEmail();
  void signInWithGoogle();
  void startLocalOnly();
  void openSignUp();

private:
  using Operation = std::function<QCoro::Task<>(ProviderContainer &)>;
  QCoro::Task<> run(Operation operation);
  void setBusy(bool busy) override;

  QLineEdit *email_ = nullptr;
  QLineEdit *password_ = nullptr;
  QList<QPushButton *> buttons_;
};

} // namespace parvel
