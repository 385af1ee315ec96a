#pragma once
// Stream sockets of this machine only (a Unix socket, a TCP port on
// 127.0.0.1) read through the event loop: the small servers of the program
// (the second-launch channel, the sign-in callback) need no network library.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

class QSocketNotifier;

namespace parvel {

// One accepted connection. Closed when deleted.
class SocketConnection : public QObject {
  Q_OBJECT
public:
  // Takes the descriptor (made non-blocking here).
  SocketConnection(int fd, QObject *parent);
  ~SocketConnection() override;

  int descriptor() const { return fd_; }
  // What has arrived and was not taken yet.
  QByteArray &received() { return buffer_; }
  // The user id of the other end of a Unix socket; -1 when unknown.
  long long peerUid() const;
  // Writes a short answer whole (waiting a little when the socket is full),
  // then closes and deletes the connection soon.
  void answerAndClose(const QByteArray &data);
  // Drops the connection at once and deletes it soon.
  void abort();

signals:
  void readyRead(); // received() has grown
  void closed();    // the other end is gone; deleted soon

private:
  void readSome();
  void closeNow();

  int fd_;
  QSocketNotifier *notifier_ = nullptr;
  QByteArray buffer_;
};

// A listening socket; every connection comes through `accepted`.
class SocketListener : public QObject {
  Q_OBJECT
public:
  explicit SocketListener(QObject *parent = nullptr);
  ~SocketListener() override;

  // A Unix socket at path (any file there is replaced), for this user only.
  bool listenUnix(const QString &path);
  // 127.0.0.1 at port.
  bool listenLoopback(quint16 port);
  bool isListening() const { return fd_ >= 0; }
  // The TCP port listened on (the one chosen when 0 was asked for); 0 otherwise.
  quint16 port() const;
  void close();
  QString errorString() const { return error_; }

signals:
  // Owned by the receiver (a child of this listener until taken).
  void accepted(parvel::SocketConnection *connection);

private:
  bool start(int fd);
  void acceptAll();

  int fd_ = -1;
  QString unixPath_;
  QSocketNotifier *notifier_ = nullptr;
  QString error_;
};

// The client's side of a Unix socket, blocking with a deadline: connects
// (trying again until the deadline, for a server that is not listening yet),
// checks that the other end is this user, sends one line and waits for a
// line back. False on any failure.
bool exchangeLineOverUnixSocket(const QString &path, const QByteArray &line,
                                std::chrono::milliseconds timeout);

} // namespace parvel
