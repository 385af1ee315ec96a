/*
 * Runs non-blocking stream sockets from the event loop, plus one blocking client. The listener's
 * notifier leads to acceptAll(), which wraps each new descriptor in a connection and emits it; the
 * connection's own notifier then fills the buffer its receiver reads. In both classes a descriptor
 * of -1 means closed, and it is tested again after a signal, since a slot may have closed the
 * object. The client needs no event loop: it sleeps and polls against one deadline that covers
 * connecting, sending and reading.
 */
#include "data/net/local_sockets.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace parvel {

namespace {

// Bounds one wake of readSome(), so a peer that keeps sending cannot hold the event loop. The
// notifier fires again for what is left in the socket.
constexpr qsizetype kReadPerWake = 64 * 1024;

bool unixAddress(const QString &path, sockaddr_un &addr) {
  const QByteArray name = QFile::encodeName(path);
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The name must leave room for a closing zero, as sun_path is later passed to lstat, chmod and
  // unlink as a C string. With the 108 bytes Linux has there, 107 is the longest name; the memset
  // above supplies the zero.
  if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path)
    return false;
  std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
  return true;
}

// Asks the kernel, not the peer, for the user id. The wide return type keeps -1 apart from every
// 32-bit uid.
long long peerUidOf(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return -1;
  return cred.uid;
}

// Waits for the descriptor to become ready for `events`; false at the deadline.
bool waitFor(int fd, short events, const QDeadlineTimer &deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // The remaining time is computed anew after each interruption, so signals do not extend the
    // wait. The clamp matters: poll takes a negative timeout as endless.
    const int n = ::poll(&p, 1, int(qMax<qint64>(0, deadline.remainingTime())));
    // Also reached on an error or hang-up of the socket; the caller's next send or recv then
    // reports it.
    if (n > 0)
      return true;
    if (n == 0 || errno != EINTR)
      return false;
  }
}

bool sendAll(int fd, const QByteArray &data, const QDeadlineTimer &deadline) {
  const char *p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    // May take only part of the data, hence the loop. Without MSG_NOSIGNAL a peer that has gone
    // would raise SIGPIPE, which ends the process by default.
    const ssize_t n = ::send(fd, p, size_t(left), MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      left -= n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0)
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

SocketConnection::SocketConnection(int fd, QObject *parent) : QObject(parent), fd_(fd) {
  setNonBlocking(fd_);
  notifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
}

SocketConnection::~SocketConnection() {
  if (fd_ >= 0)
    ::close(fd_);
}

long long SocketConnection::peerUid() const {
  return peerUidOf(fd_);
}

// Reads until the socket is empty, the limit per wake is reached or the peer is gone, then signals
// once for all the chunks together. Data that came just before the end is announced before
// closed().
void SocketConnection::readSome() {
  qsizetype got = 0;
  char chunk[4096];
  while (fd_ >= 0 && got < kReadPerWake) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, n);
      got += n;
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    // The other end closed, or the connection failed.
    if (got > 0)
      emit readyRead();
    // A slot of readyRead() may already have closed the connection through answerAndClose() or
    // abort(); closed() is then not emitted.
    if (fd_ >= 0) {
      closeNow();
      emit closed();
    }
    return;
  }
  if (got > 0)
    emit readyRead();
}

void SocketConnection::answerAndClose(const QByteArray &data) {
  if (fd_ < 0)
    return;
  // Waits at most 1000 ms in all for room in the socket. The result is not used, since the
  // connection is closed either way.
  sendAll(fd_, data, QDeadlineTimer(1000));
  ::shutdown(fd_, SHUT_WR);
  // What the other end sent and nobody read would turn the close into a reset
  // that can lose the answer on its way.
  char chunk[4096];
  // Does not wait for more: the socket is non-blocking, so recv returns -1 once nothing is queued.
  while (::recv(fd_, chunk, sizeof chunk, 0) > 0) {
  }
  closeNow();
}

void SocketConnection::abort() {
  closeNow();
}

// Can run inside the notifier's own signal, by way of readSome(), so the notifier and this object
// are deleted later, not here. The notifier is switched off before the descriptor closes, because
// the number may be reused at once.
void SocketConnection::closeNow() {
  if (notifier_) {
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  deleteLater();
}

SocketListener::SocketListener(QObject *parent) : QObject(parent) {}

SocketListener::~SocketListener() {
  close();
}

// Takes over the descriptor: it is closed here when listen fails, so callers must not close it
// again.
bool SocketListener::start(int fd) {
  if (::listen(fd, 16) != 0) {
    // Read before the close below, which may change errno.
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return false;
  }
  fd_ = fd;
  notifier_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { acceptAll(); });
  return true;
}

bool SocketListener::listenUnix(const QString &path) {
  close();
  sockaddr_un addr{};
  if (!unixAddress(path, addr)) {
    error_ = QStringLiteral("socket path too long");
    return false;
  }
  // A socket left by an earlier run; anything else at the path stays.
  struct stat st {};
  if (::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
    ::unlink(addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return false;
  }
  // For this user only (the umask is the process's, so it is not touched);
  // every connection's peer is checked as well.
  ::chmod(addr.sun_path, 0600);
  // bind has already created the socket file, and start() closes only the descriptor on failure.
  if (!start(fd)) {
    ::unlink(addr.sun_path);
    return false;
  }
  // Set only after success, so close() unlinks no file that this listener did not bind.
  unixPath_ = path;
  return true;
}

bool SocketListener::listenLoopback(quint16 port) {
  close();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return false;
  }
  return start(fd);
}

// Asks the socket itself, which is how a port picked by the system for 0 becomes known. A Unix
// socket fails the family test and gives 0.
quint16 SocketListener::port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
      addr.sin_family != AF_INET)
    return 0;
  return ntohs(addr.sin_port);
}

void SocketListener::close() {
  if (notifier_) {
    notifier_->setEnabled(false);
    delete notifier_;
    notifier_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!unixPath_.isEmpty()) {
    ::unlink(QFile::encodeName(unixPath_).constData());
    unixPath_.clear();
  }
}

void SocketListener::acceptAll() {
  // Empties the backlog in one wake. A slot of accepted() may call close(), which sets fd_ to -1
  // and ends the loop.
  while (fd_ >= 0) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED)
        continue;
      return; // EAGAIN, or out of descriptors for now
    }
    emit accepted(new SocketConnection(fd, this));
  }
}

bool exchangeLineOverUnixSocket(const QString &path, const QByteArray &line,
                                std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (!unixAddress(path, addr))
    return false;
  const QDeadlineTimer deadline(timeout);
  int fd = -1;
  for (;;) {
    // Non-blocking, so that a full backlog cannot hold the call past its deadline.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
      break;
    ::close(fd);
    fd = -1;
    // The first instance may hold the lock but not listen yet, or be busy.
    if (deadline.hasExpired())
      return false;
    // Sleeps 50 ms, or less near the end: with 20 ms left it sleeps 20, and never under 1.
    QThread::msleep(quint64(qMin<qint64>(50, qMax<qint64>(1, deadline.remainingTime()))));
  }
  // The user is checked before anything is sent, so a server run by someone else never sees the
  // line.
  bool ok = peerUidOf(fd) == (long long)::getuid() && sendAll(fd, line, deadline);
  QByteArray answer;
  // Only the arrival of a newline counts; the answer's text is dropped. A peer that closes before
  // sending one makes the result false.
  while (ok && !answer.contains('\n')) {
    char chunk[256];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0)
      answer.append(chunk, n);
    else if (n < 0 && errno == EINTR)
      continue;
    else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      ok = waitFor(fd, POLLIN, deadline);
    else
      ok = false;
  }
  ::close(fd);
  return ok;
}

} // namespace parvel
