#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// The command line without the flags that only steer the start ("--tray").
QStringList argumentsWithoutTray(const QStringList &args);
bool startsInTray(const QStringList &args);

// Starts the open of the path the arguments hand in (the one that becomes
// pending) on a worker when it is a book read as text, so the file is read,
// decoded and hashed while the window is made; the open takes that result
// (the backend's early open). A book whose backend opens early: always,
// unless it saves a cover, then only when the library's support folder
// already holds its database (a plain-text file always; an EPUB then).
// Other books and folders are left alone. Returns whether an open started.
// Needs the application's name (the support folder's path).
bool startEarlyBookOpen(const QStringList &paths);

// The one path waiting to be opened: from the command line at start, or
// handed over by a second launch. The home screen listens and takes it.
class IncomingFileOpens : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // Called once at start with the arguments without "--tray".
  void init(const QStringList &paths);
  // One call of the second-launch channel; only "openFile" with a text
  // argument is acted on.
  void handleCall(const QString &method, const QJsonValue &argument);

  const std::optional<QString> &pending() const { return pending_; }
  // Returns the pending path and clears it.
  std::optional<QString> take();

  // The first path that names an existing file or folder; as an absolute
  // path, because a relative one means nothing once the working folder changes.
  static std::optional<QString> firstExistingFile(const QStringList &paths);

signals:
  void pendingChanged();

private:
  void setPending(std::optional<QString> path);

  std::optional<QString> pending_;
};

} // namespace parvel
