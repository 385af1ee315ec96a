#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

#include <memory>

namespace parvel {

class SocketConnection;
class SocketListener;

// Makes one process the answering instance: an advisory lock on a file of
// this user's, held while the process lives and let go by the kernel however
// it ends, so there is never a stale lock to judge, and nothing is written or
// synced to take it.
class InstanceLock {
public:
  // None when another process holds it, or when the file cannot be this
  // user's own (a link, or another user's file in a shared folder).
  static std::unique_ptr<InstanceLock> tryClaim(const QString &path);
  ~InstanceLock();
  InstanceLock(const InstanceLock &) = delete;
  InstanceLock &operator=(const InstanceLock &) = delete;

private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// The channel through which a second launch hands its file to the running
// instance: a local socket of this user only, one JSON line per call,
// {"method": "openFile", "argument": path, "argumentBytes": base64 of the
// path's bytes}, answered by an empty line. The bytes member keeps a name
// that is not UTF-8; a call without it (an earlier version's) is read by its
// text member.
class FileOpenChannel : public QObject {
  Q_OBJECT
public:
  // Longer lines are not read: a path is far shorter.
  static constexpr qsizetype kMaxLine = 16 * 1024;

  // The per-user name: below $XDG_RUNTIME_DIR, else in the temporary folder
  // with the user id in the name.
  static QString defaultName();

  explicit FileOpenChannel(QString name = defaultName(), QObject *parent = nullptr);
  ~FileOpenChannel() override;

  // Takes the lock that makes a process the answering instance; none when
  // another one holds it. Needs no event loop, so a second launch can find out
  // before it sets up any GUI.
  static std::unique_ptr<InstanceLock> claim(const QString &name = defaultName());

  // Becomes the instance that answers, unless another one already is: false then.
  bool listen();
  // The same with the lock claimed earlier (for this channel's name).
  bool listen(std::unique_ptr<InstanceLock> claimed);
  bool isListening() const;
  const QString &name() const { return name_; }

  // The second launch's side: hands one call to the running instance and
  // waits for its answer. False when nobody answered in time or the line is
  // too long.
  static bool send(const QString &name, const QString &method, const QJsonValue &argument,
                   int timeoutMs = 3000);

signals:
  // Every well-formed "openFile" call, whatever its argument; the receiver
  // decides what it means. Other methods are dropped.
  void callReceived(const QString &method, const QJsonValue &argument);

private:
  void accept(SocketConnection *connection);
  void readFrom(SocketConnection *connection);

  QString name_;
  std::unique_ptr<InstanceLock> lock_;
  SocketListener *server_ = nullptr;
};

} // namespace parvel
