#include "data/platform/file_association.h"

#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "data/platform/desktop_entry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

namespace parvel {

QStringList associatedExtensions() {
  return {QStringLiteral(".txt"), QStringLiteral(".md"),  QStringLiteral(".markdown"),
          QStringLiteral(".log"), QStringLiteral(".cbz"), QStringLiteral(".epub"),
          QStringLiteral(".pdf")};
}

QStringList associatedMimeTypes() {
  const QMimeDatabase db;
  QStringList types;
  for (const QString &ext : associatedExtensions()) {
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("file") + ext, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault() && !types.contains(type.name()))
      types << type.name();
  }
  return types;
}

void runUpdateDesktopDatabase(const QString &applicationsDir) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
  if (!tool.isEmpty())
    QProcess::startDetached(tool, {applicationsDir});
}

DesktopFileAssociation::DesktopFileAssociation(QString executable, QString dataHome, Refresh refresh)
    : executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable)),
      dataHome_(dataHome.isEmpty() ? xdgDataHome() : std::move(dataHome)),
      refresh_(refresh ? std::move(refresh) : Refresh(runUpdateDesktopDatabase)) {}

QString DesktopFileAssociation::applicationsDir() const {
  return dataHome_ + QStringLiteral("/applications");
}
QString DesktopFileAssociation::filePath() const {
  return applicationsDir() + QStringLiteral("/parvel.desktop");
}

bool DesktopFileAssociation::isRegistered() const {
  return QFileInfo(filePath()).isFile();
}

bool DesktopFileAssociation::isStale() const {
  const auto keys = readDesktopEntry(filePath());
  if (!keys)
    return false;
  const QStringList args =
      desktopExecArguments(desktopValue(*keys, QStringLiteral("Exec")).value_or(QString()));
  for (const QString &arg : args)
    if (arg.contains(executable_))
      return false;
  return true;
}

void DesktopFileAssociation::registerTypes() {
  writeDesktopEntry(
      filePath(),
      {
          {QStringLiteral("Type"), QStringLiteral("Application")},
          {QStringLiteral("Name"), QStringLiteral("Parvel")},
          {QStringLiteral("Comment"), tr(QStringLiteral("Parvel 문서"))},
          {QStringLiteral("Exec"), desktopExecArgument(executable_) + QStringLiteral(" %f")},
          {QStringLiteral("Terminal"), QStringLiteral("false")},
          {QStringLiteral("MimeType"), associatedMimeTypes().join(QLatin1Char(';')) + QLatin1Char(';')},
      });
  refresh_(applicationsDir());
}

void DesktopFileAssociation::unregisterTypes() {
  QFile file(filePath());
  if (file.exists() && !file.remove())
    throw AppError(trf(QStringLiteral("{path}을(를) 지울 수 없습니다: {err}"),
                       {{QStringLiteral("path"), filePath()}, {QStringLiteral("err"), file.errorString()}}));
  refresh_(applicationsDir());
}

} // namespace parvel
