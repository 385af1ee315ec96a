// The failures of the file operations as the user reads them.
#include "data/local/files/file_ops_support.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/file_open.h"

#include <cerrno>
#include <cstring>

namespace parvel::fileops {

// Turns a failed file operation into an AppError whose text is a translated sentence about the
// entry, with or without a reason. The errno path also logs the system's own text; the refusals
// carry no errno and log nothing.
QString failureReason(int err) {
  return systemErrorReason(err);
}

namespace detail {

QString shownLast(const QString &path) {
  return shownName(nameOf(path));
}

AppError failure(const QString &what, const QString &path, int err) {
  appLogf(QStringLiteral("file operation: %1 '%2': %3"), what, path,
          QString::fromLocal8Bit(std::strerror(err)));
  // The sentence is translated and filled first, then set as {what} into a second translated
  // pattern that joins it to the reason.
  const QString head = trf(what, {{QStringLiteral("name"), shownLast(path)}});
  return AppError(trf(QStringLiteral("{what}: {reason}"),
                      {{QStringLiteral("what"), head}, {QStringLiteral("reason"), failureReason(err)}}));
}

void fail(const QString &what, const QString &path, int err) {
  throw failure(what, path, err);
}

void refuseWithReason(const QString &what, const QString &path, const QString &reason) {
  const QString head = trf(what, {{QStringLiteral("name"), shownLast(path)}});
  throw AppError(trf(QStringLiteral("{what}: {reason}"),
                     {{QStringLiteral("what"), head}, {QStringLiteral("reason"), reason}}));
}

void refuse(const QString &what, const QString &path) {
  refuseName(what, nameOf(path));
}

void refuseName(const QString &what, const QString &name) {
  // Takes the name whole: a typed "a/b" passed through refuse would be cut to "b".
  throw AppError(trf(what, {{QStringLiteral("name"), shownName(name)}}));
}

} // namespace detail

} // namespace parvel::fileops
