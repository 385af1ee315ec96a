#pragma once
// The account's use cases for the sign-in, sign-up and account screens: each
// reads the services from the container when it starts, so a screen that is
// gone by the time one ends leaves nothing behind. Failures are the
// services' own; failure_texts.h words them.

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace parvel {

class ProviderContainer;

namespace account {

// Local-only mode (meta "localMode"): no sign-in screen and no sync.
bool localMode(ProviderContainer &ref);
void setLocalMode(ProviderContainer &ref, bool on);
// Local-only mode on, and the root view asked again.
void startLocalOnly(ProviderContainer &ref);

QCoro::Task<> signInEmail(ProviderContainer &ref, QString email, QString password);
QCoro::Task<> signInGoogle(ProviderContainer &ref);
QCoro::Task<> signUpEmail(ProviderContainer &ref, QString email, QString password, QString displayName);
// After a session began: the root view asks again and a full sync runs.
QCoro::Task<> beginSession(ProviderContainer &ref);

// The signed-in account as the service describes it.
QCoro::Task<QJsonObject> profile(ProviderContainer &ref);
QCoro::Task<> updateDisplayName(ProviderContainer &ref, QString name);
QCoro::Task<> changePassword(ProviderContainer &ref, QString current, QString next);
// No e-mail when the account's own is kept.
QCoro::Task<> linkEmail(ProviderContainer &ref, std::optional<QString> email, QString password);
// True when the service merged an existing account of that Google identity.
QCoro::Task<bool> linkGoogle(ProviderContainer &ref);
// Local-only mode off, then the session ends (the stored tokens go).
QCoro::Task<> signOut(ProviderContainer &ref);
// Deletes the account on the service (the password when it has an e-mail
// sign-in) and ends the session. The message of a refused request, none
// when it was deleted; other failures are thrown.
QCoro::Task<std::optional<QString>> deleteAccount(ProviderContainer &ref, std::optional<QString> password);

} // namespace account
} // namespace parvel
