#pragma once

#include "data/platform/desktop_entry.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

// The extensions the application offers to open from the file manager: the
// format table's endings offered to the desktop.
QStringList associatedExtensions();
// Their MIME types as the system's database names them, without repeats.
QStringList associatedMimeTypes();

// The application's desktop entry file name, "<application id>.desktop".
QString applicationDesktopFileName();
// The application's desktop entry, launching `exec` and tried for it: the
// entry installed with the application (exec "parvel") and the one a
// registration writes for the running executable have the same keys.
DesktopKeys applicationDesktopEntry(const QString &exec);

// A place in the desktop's open-with lists; never the default program.
class FileAssociation {
public:
  virtual ~FileAssociation() = default;
  virtual bool isRegistered() const = 0;
  // Registered, but for another executable (the application was moved).
  virtual bool isStale() const = 0;
  // Fails with AppError; nothing is announced then.
  virtual void registerTypes() = 0;
  // Fails only when an existing registration cannot be removed.
  virtual void unregisterTypes() = 0;
};

// A per-user desktop entry listing the types, under the installed entry's
// name so that it stands in for it rather than beside it; then the desktop's
// database is refreshed.
class DesktopFileAssociation final : public FileAssociation {
public:
  // Told the applications folder after every change.
  using Refresh = std::function<void(const QString &applicationsDir)>;

  // Defaults: the running executable, $XDG_DATA_HOME, update-desktop-database.
  explicit DesktopFileAssociation(QString executable = {}, QString dataHome = {}, Refresh refresh = {});

  QString filePath() const;
  bool isRegistered() const override;
  bool isStale() const override;
  void registerTypes() override;
  void unregisterTypes() override;

private:
  QString applicationsDir() const;
  QString oldFilePath() const;
  // The registration found: under the application's name, else the old one.
  QString registeredPath() const;

  QString executable_;
  QString dataHome_;
  Refresh refresh_;
};

// Starts update-desktop-database on the folder without waiting; nothing
// happens where the tool is not installed.
void runUpdateDesktopDatabase(const QString &applicationsDir);

} // namespace parvel
