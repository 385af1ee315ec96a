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

// A path handed in that cannot be opened, and why; the home screen tells it.
struct IncomingRefusal {
  // Not there (or a dangling link); there but this user may not read it;
  // there but neither a file nor a folder.
  enum class Reason { missing, unreadable, notAFile };
  QString path; // absolute, its bytes kept (see native_names)
  Reason reason;
  bool operator==(const IncomingRefusal &) const = default;
};

// The outcome of looking at the paths handed in: the first one that opens,
// else why the first one given does not (none when none was given).
struct IncomingLook {
  std::optional<QString> openable;
  std::optional<IncomingRefusal> refusal;
};

// The one path waiting to be opened: from the command line at start, or
// handed over by a second launch. The home screen listens and takes it.
// Paths carry their bytes as the file system holds them (see native_names),
// so a name that is not UTF-8 is never exchanged for a neighbour's.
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

  // The last path handed in that could not be opened, until taken.
  const std::optional<IncomingRefusal> &refusal() const { return refusal_; }
  std::optional<IncomingRefusal> takeRefusal();

  // The first path that names an existing file or folder this user can
  // read; as an absolute path, because a relative one means nothing once
  // the working folder changes.
  static std::optional<QString> firstExistingFile(const QStringList &paths);
  // The same, and when no path qualifies, why the first one given does not.
  static IncomingLook look(const QStringList &paths);

signals:
  void pendingChanged();
  void refused();

private:
  void setPending(std::optional<QString> path);
  void accept(IncomingLook look);

  std::optional<QString> pending_;
  std::optional<IncomingRefusal> refusal_;
};

// A refusal as the user reads it, in the UI language.
QString refusalText(const IncomingRefusal &refusal);

} // namespace parvel
