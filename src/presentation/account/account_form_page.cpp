/*
 * Runs an asynchronous form step between setBusy(true) and setBusy(false) and turns an exception
 * from it into the error line; credentialsProblem() is a separate check of typed credentials.
 */
#include "presentation/account/account_form_page.h"

#include "application/account/account_actions.h"
#include "core/i18n/tr.h"
#include "presentation/account/account_widgets.h"

#include <QLabel>
#include <QPointer>

namespace parvel {

AccountFormPage::AccountFormPage(ProviderContainer &container, QWidget *parent)
    : Page(parent), container_(container), errorLabel_(errorLine(QStringLiteral("errorLabel"))) {}

void AccountFormPage::setError(std::optional<QString> error) {
  error_ = std::move(error);
  errorLabel_->setText(error_.value_or(QString()));
  errorLabel_->setVisible(error_.has_value());
}

void AccountFormPage::setBusy(bool busy) {
  busy_ = busy;
}

// step is taken by value, so a lambda's captures live in this frame until its task ends.
QCoro::Task<> AccountFormPage::runStep(Step step, FailureText failureText) {
  QPointer<AccountFormPage> self(this);
  setBusy(true);
  setError(std::nullopt);
  try {
    QCoro::Task<> running = step();
    co_await std::move(running);
  } catch (const std::exception &e) {
    // The page can be gone after the wait, so members are reached only through self.
    if (isShown(self))
      self->setError(failureText(e));
  }
  if (isShown(self))
    self->setBusy(false);
}

std::optional<QString> credentialsProblem(const std::optional<QString> &address, const QString &password,
                                          const QString &confirmation) {
  if (address && (address->isEmpty() || !address->contains(u'@')))
    return parvel::tr(QStringLiteral("올바른 이메일을 입력해 주세요"));
  // size() counts UTF-16 units: seven are refused, eight pass.
  if (password.size() < 8)
    return parvel::tr(QStringLiteral("비밀번호는 8자 이상이어야 합니다"));
  if (password != confirmation)
    return parvel::tr(QStringLiteral("비밀번호 확인이 일치하지 않습니다"));
  return std::nullopt;
}

} // namespace parvel
