#pragma once

#include "presentation/account/account_form_page.h"

class QLineEdit;
class QPushButton;

namespace parvel {

class Spinner;

// Creates an account with e-mail, password and an optional nickname, greets
// the new user, closes itself and lets the root view re-evaluate the session.
class SignUpScreen : public AccountFormPage {
  Q_OBJECT
public:
  explicit SignUpScreen(ProviderContainer &container, QWidget *parent = nullptr);

  // The first rule the form breaks, as its message; none when it passes.
  static std::optional<QString> validate(const QString &email, const QString &password,
                                         const QString &confirmation);
  void signUp();

private:
  void setBusy(bool busy) override;

  QLineEdit *email_ = nullptr;
  QLineEdit *nickname_ = nullptr;
  QLineEdit *password_ = nullptr;
  QLineEdit *confirmation_ = nullptr;
  QPushButton *submit_ = nullptr;
  Spinner *spinner_ = nullptr;
};

// The dialog after a successful sign-up; closes by its button or any other way.
QCoro::Task<> showWelcomeDialog(QWidget *parent, const QString &who);

} // namespace parvel
