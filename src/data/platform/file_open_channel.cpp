#include "data/platform/file_open_channel.h"

#include "core/util/log_categories.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

constexpr int kIdleMs = 5000;

// The other end of a local socket must be this same user.
bool peerIsThisUser(const QLocalSocket &socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  const auto fd = socket.socketDescriptor();
  if (fd < 0 || getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return false;
  return cred.uid == getuid();
}

} // namespace

QString FileOpenChannel::defaultName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
    return runtime + QStringLiteral("/parvel-file_open");
  return QDir::tempPath() + QStringLiteral("/parvel-file_open-%1").arg(getuid());
}

FileOpenChannel::FileOpenChannel(QString name, QObject *parent) : QObject(parent), name_(std::move(name)) {}

FileOpenChannel::~FileOpenChannel() = default;

bool FileOpenChannel::isListening() const {
  return server_ && server_->isListening();
}

std::unique_ptr<InstanceLock> InstanceLock::tryClaim(const QString &path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  ::close(fd_);
}

std::unique_ptr<InstanceLock> FileOpenChannel::claim(const QString &name) {
  // The lock says who is first; a socket file alone may be left from a crash.
  return InstanceLock::tryClaim(name + QStringLiteral(".lock"));
}

bool FileOpenChannel::listen() {
  if (isListening())
    return true;
  std::unique_ptr<InstanceLock> lock = claim(name_);
  return lock && listen(std::move(lock));
}

bool FileOpenChannel::listen(std::unique_ptr<InstanceLock> claimed) {
  if (isListening())
    return true;
  if (!claimed)
    return false;
  lock_ = std::move(claimed);
  QLocalServer::removeServer(name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &FileOpenChannel::accept);
  if (!server_->listen(name_)) {
    qCWarning(lcPlatform).noquote() << "file-open channel:" << server_->errorString();
    return true; // still the first instance, only without the channel
  }
  return true;
}

void FileOpenChannel::accept() {
  while (QLocalSocket *socket = server_->nextPendingConnection()) {
    if (!peerIsThisUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setReadBufferSize(kMaxLine + 1);
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start(kIdleMs);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    readFrom(socket);
  }
}

void FileOpenChannel::readFrom(QLocalSocket *socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxLine)
      socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kMaxLine + 1);
  // One call per connection: answer, then close.
  socket->write("\n");
  socket->disconnectFromServer();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    return;
  const QJsonObject call = doc.object();
  const QString method = call.value(QStringLiteral("method")).toString();
  if (method != QLatin1String("openFile"))
    return;
  emit callReceived(method, call.value(QStringLiteral("argument")));
}

bool FileOpenChannel::send(const QString &name, const QString &method, const QJsonValue &argument,
                           int timeoutMs) {
  QJsonObject call{{QStringLiteral("method"), method}, {QStringLiteral("argument"), argument}};
  const QByteArray line = QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n';
  if (line.size() > kMaxLine)
    return false;
  const QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  // The first instance may hold the lock but not listen yet: try again until the deadline.
  for (;;) {
    socket.connectToServer(name);
    if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
      break;
    if (deadline.hasExpired())
      return false;
    QThread::msleep(50);
  }
  if (!peerIsThisUser(socket))
    return false;
  socket.write(line);
  if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
    return false;
  while (!socket.canReadLine())
    if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
      return false;
  return true;
}

} // namespace parvel
