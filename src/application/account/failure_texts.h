#pragma once
// The one-line messages the account screens show for a failed request.

#include <QJsonValue>
#include <QString>

#include <exception>
#include <optional>

namespace parvel {

class HttpError;

// The member "error" of a JSON object answer in its text form; none when the
// answer has no such member or it is null.
std::optional<QString> serviceErrorMember(const HttpError &e);

// The sign-in screen's message; none for a cancelled browser sign-in.
std::optional<QString> signInFailureText(const std::exception &e);
// The sign-up screen's message: an HTTP failure without an "error" member is
// always reported as unreachable.
QString signUpFailureText(const std::exception &e);

// The account screen's message for a failed request; `sessionExpired` is set
// when the service refused the session (HTTP 401).
QString accountFailureText(const std::exception &e, bool &sessionExpired);

// Whether the failure is the person closing the browser sign-in.
bool isSignInCancelled(const std::exception &e);

} // namespace parvel
