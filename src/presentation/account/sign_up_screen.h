#pragma once

#include "presentation/ui/navigator.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parvel {

class ProviderContainer;
class Spinner;

// Creates an account with e-mail, password and an optional nickname, greets
// the new user, closes itself and lets the root view re-evaluate the session.
class SignUpScreen : public Page {
  Q_OBJECT
public:
  explicit SignUpScreen(ProviderContainer &container, QWidget *parent = nullptr);

  bool busy() const { return busy_; }
  std::optional<QString> error() const { return error_; }

  // The first rule the form breaks, as its message; none when it passes.
  static std::optional<QString> validate(const QString &email, const QString &password,
                                         const QString &confirmation);
  void signUp();

private:
  QCoro::Task<> run(QString email, QString password, QString nickname);
  void setBusy(bool busy);
  void setError(std::optional<QString> error);

  ProviderContainer &container_;
  QLineEdit *email_ = nullptr;
  QLineEdit *nickname_ = nullptr;
  QLineEdit *password_ = nullptr;
  QLineEdit *confirmation_ = nullptr;
  QLabel *errorLabel_ = nullptr;
  QPushButton *submit_ = nullptr;
  Spinner *spinner_ = nullptr;
  std::optional<QString> error_;
  bool busy_ = false;
};

// The dialog after a successful sign-up; closes by its button or any other way.
QCoro::Task<> showWelcomeDialog(QWidget *parent, const QString &who);

} // namespace parvel
