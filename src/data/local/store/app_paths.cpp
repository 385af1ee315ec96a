/*
 * Takes each folder from its environment variable, or from Qt's standard location when that is
 * unset or empty.
 */
#include "data/local/store/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace parvel::app_paths {

namespace {

QString resolve(const char *envName, QStandardPaths::StandardLocation location) {
  QString path = qEnvironmentVariable(envName);
  if (path.isEmpty())
    path = QStandardPaths::writableLocation(location);
  // A relative value counts from the working directory: "data/" in /tmp gives /tmp/data.
  return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

QString supportDir() {
  return resolve("PARVEL_SUPPORT_DIR", QStandardPaths::AppDataLocation);
}

QString documentsDir() {
  return resolve("PARVEL_DOCUMENTS_DIR", QStandardPaths::DocumentsLocation);
}

} // namespace parvel::app_paths
