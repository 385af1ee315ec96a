#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace parvel {

// Base of the system's own failures. The message is already translated when it
// is meant for the user.
class AppError : public std::exception {
public:
  explicit AppError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
  const QString &message() const { return message_; }
  const char *what() const noexcept override { return utf8_.constData(); }

private:
  QString message_;
  QByteArray utf8_;
};

// A file or answer that is not in the expected form; shown as its message alone.
class FormatError : public AppError {
public:
  using AppError::AppError;
};

// The text form of any failure, as the snack bars show it.
inline QString errorText(const std::exception &e) {
  if (auto *a = dynamic_cast<const AppError *>(&e))
    return a->message();
  return QString::fromUtf8(e.what());
}

} // namespace parvel
