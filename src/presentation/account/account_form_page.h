#pragma once

#include "presentation/ui/navigator.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QLabel;

namespace parvel {

class ProviderContainer;

// A page whose form begins a session (sign-in, sign-up): busy while one step
// runs, the step's failure in one line under the fields.
class AccountFormPage : public Page {
  Q_OBJECT
public:
  bool busy() const { return busy_; }
  // The message under the fields; none when hidden.
  std::optional<QString> error() const { return error_; }

protected:
  AccountFormPage(ProviderContainer &container, QWidget *parent);

  // The error line, for the page to place in its form.
  QLabel *errorLabel() const { return errorLabel_; }
  void setError(std::optional<QString> error);
  // Pages extend it to switch their controls; they call this one first.
  virtual void setBusy(bool busy);

  using Step = std::function<QCoro::Task<>()>;
  using FailureText = std::function<std::optional<QString>(const std::exception &)>;
  // Clears the error, is busy while the step runs, and shows its failure.
  QCoro::Task<> runStep(Step step, FailureText failureText);

  ProviderContainer &container_;

private:
  QLabel *errorLabel_ = nullptr;
  std::optional<QString> error_;
  bool busy_ = false;
};

// The first rule the credentials for a new e-mail sign-in break, as its
// message; none when they pass. The address is checked only when given.
std::optional<QString> credentialsProblem(const std::optional<QString> &address, const QString &password,
                                          const QString &confirmation);

} // namespace parvel
