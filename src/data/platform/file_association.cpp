/*
 * Registers the application as an opener for its book formats by writing a desktop entry into the
 * user's applications folder. The MIME types come from the supported file endings, and the entry
 * is written under the application id. An older file name is still recognised by the queries and
 * removed by both registering and unregistering, each of which ends by refreshing the desktop's
 * database.
 */
#include "data/platform/file_association.h"

#include "build_config.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "domain/formats/book_formats.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace parvel {

QStringList associatedExtensions() {
  return desktopEndings();
}

QStringList associatedMimeTypes() {
  const QMimeDatabase db;
  QStringList types;
  for (const QString &ext : associatedExtensions()) {
    // The file name is invented; MatchExtension looks at the name alone, so nothing has to exist
    // on disk.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("file") + ext, QMimeDatabase::MatchExtension);
    // An ending the database doesn't know gives the default type, application/octet-stream, and
    // claiming that would offer the application for arbitrary binary files. Endings that share a
    // type add it once.
    if (type.isValid() && !type.isDefault() && !types.contains(type.name()))
      types << type.name();
  }
  return types;
}

QString applicationDesktopFileName() {
  return QString::fromLatin1(build::kAppId) + QStringLiteral(".desktop");
}

// TryExec takes the bare path while Exec takes a quoted argument: /opt/my app/parvel stays as it
// is in the first and becomes "/opt/my app/parvel" %F in the second. The %F is added after
// quoting, which would otherwise double its percent sign.
DesktopKeys applicationDesktopEntry(const QString &exec) {
  const QString comment = QStringLiteral("책과 만화를 읽는 프로그램");
  return {
      {QStringLiteral("Type"), QStringLiteral("Application")},
      {QStringLiteral("Name"), QStringLiteral("Parvel")},
      {QStringLiteral("Comment"), trIn(AppLang::en, comment)},
      {QStringLiteral("Comment[ko]"), trIn(AppLang::ko, comment)},
      {QStringLiteral("Comment[ja]"), trIn(AppLang::ja, comment)},
      {QStringLiteral("Comment[zh_CN]"), trIn(AppLang::zh, comment)},
      // Menus and xdg-open pass over the entry once its program is gone
      // (a per-user registration outliving a removed package).
      {QStringLiteral("TryExec"), exec},
      {QStringLiteral("Exec"), desktopExecArgument(exec) + QStringLiteral(" %F")},
      {QStringLiteral("Icon"), QString::fromLatin1(build::kAppId)},
      {QStringLiteral("Terminal"), QStringLiteral("false")},
      {QStringLiteral("Categories"), QStringLiteral("Office;Viewer;")},
      {QStringLiteral("MimeType"), associatedMimeTypes().join(QLatin1Char(';')) + QLatin1Char(';')},
      // The window's class on X11: the application name set at start.
      {QStringLiteral("StartupWMClass"), QStringLiteral("parvel")},
  };
}

void runUpdateDesktopDatabase(const QString &applicationsDir) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
  // Started detached, so the caller neither waits for the tool nor learns whether it succeeded.
  // Without the tool the step is skipped.
  if (!tool.isEmpty())
    QProcess::startDetached(tool, {applicationsDir});
}

// An empty refresh falls back to the real tool, so refresh_ can be called without a check; passing
// another function avoids starting a process.
DesktopFileAssociation::DesktopFileAssociation(QString executable, QString dataHome, Refresh refresh)
    : executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable)),
      dataHome_(dataHome.isEmpty() ? xdgDataHome() : std::move(dataHome)),
      refresh_(refresh ? std::move(refresh) : Refresh(runUpdateDesktopDatabase)) {}

QString DesktopFileAssociation::applicationsDir() const {
  return dataHome_ + QStringLiteral("/applications");
}
QString DesktopFileAssociation::filePath() const {
  return applicationsDir() + QLatin1Char('/') + applicationDesktopFileName();
}

// The name earlier versions registered under.
QString DesktopFileAssociation::oldFilePath() const {
  return applicationsDir() + QStringLiteral("/parvel.desktop");
}

// The current name wins when both files exist. When neither does, the old path is returned, so
// callers must still test for the file.
QString DesktopFileAssociation::registeredPath() const {
  return QFileInfo(filePath()).isFile() ? filePath() : oldFilePath();
}

bool DesktopFileAssociation::isRegistered() const {
  return QFileInfo(registeredPath()).isFile();
}

bool DesktopFileAssociation::isStale() const {
  const auto keys = readDesktopEntry(registeredPath());
  // An entry that is absent or unreadable isn't stale; absence is what isRegistered() reports.
  if (!keys)
    return false;
  const QStringList args =
      desktopExecArguments(desktopValue(*keys, QStringLiteral("Exec")).value_or(QString()));
  for (const QString &arg : args)
    if (arg.contains(executable_))
      return false;
  // An entry with no Exec arguments also ends up here and counts as stale.
  return true;
}

void DesktopFileAssociation::registerTypes() {
  // Written before the old entry is removed: if this throws, the earlier registration is still in
  // place.
  writeDesktopEntry(filePath(), applicationDesktopEntry(executable_));
  // One entry in the menus: an earlier version's under the old name goes.
  QFile::remove(oldFilePath());
  refresh_(applicationsDir());
}

void DesktopFileAssociation::unregisterTypes() {
  for (const QString &path : {filePath(), oldFilePath()}) {
    QFile file(path);
    // A file that isn't there is no failure. A failed removal throws at once, leaving the
    // remaining path and the refresh undone.
    if (file.exists() && !file.remove())
      throw AppError(trf(QStringLiteral("{path}을(를) 지울 수 없습니다: {err}"),
                         {{QStringLiteral("path"), path}, {QStringLiteral("err"), file.errorString()}}));
  }
  refresh_(applicationsDir());
}

} // namespace parvel
