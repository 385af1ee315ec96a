#pragma once

#include "core/util/errors.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace parvel {

// A failed request to the product's service or to an address it gave. Either
// the service answered with a status outside 200-299 (the status and the
// decoded body are kept), or no answer arrived (status 0: connection refused or
// lost, time-out, TLS failure). The message names the method and the path
// only, never a query, a header, a token or the body of an answer.
class HttpError : public AppError {
public:
  enum class Cause { Status, Connection, Timeout, Tls, TooLarge };

  HttpError(QString message, Cause cause, int status = 0, QByteArray body = {})
      : AppError(std::move(message)), cause_(cause), status_(status), body_(std::move(body)) {}

  Cause cause() const { return cause_; }
  bool hasResponse() const { return cause_ == Cause::Status; }
  int status() const { return status_; } // 0 without a response
  const QByteArray &body() const { return body_; }
  // The body decoded as JSON; undefined when it is not JSON.
  QJsonValue json() const;
  // The member "error" of a JSON object answer, the service's short error code;
  // empty when there is none.
  QString errorCode() const;

private:
  Cause cause_;
  int status_;
  QByteArray body_;
};

} // namespace parvel
