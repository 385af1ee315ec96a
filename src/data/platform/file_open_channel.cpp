/*
 * Hands one file path from a later launch to the process already running, over a local socket. The
 * running side must hold the lock beside the socket name before it listens. Each accepted
 * connection then passes a user check, gets a time limit and is read until one whole line has
 * come, which is answered first and parsed afterwards. The sending side builds that line and waits
 * for the answer, so both ends depend on the same name, line limit and JSON members.
 */
#include "data/platform/file_open_channel.h"

#include "core/util/log_categories.h"
#include "core/util/native_names.h"
#include "data/net/local_sockets.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel {

namespace {

constexpr int kIdleMs = 5000;

// A path's bytes ride beside its text: the text member alone (what earlier
// versions read) cannot hold a name that is not UTF-8.
const QString kArgument = QStringLiteral("argument");
const QString kArgumentBytes = QStringLiteral("argumentBytes");

// The argument of a call: the bytes member when it is well-formed, else the
// text member.
QJsonValue argumentOf(const QJsonObject &call) {
  const QJsonValue bytes = call.value(kArgumentBytes);
  if (bytes.isString()) {
    const auto decoded =
        QByteArray::fromBase64Encoding(bytes.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A NUL byte would cut the path short in system calls, so such bytes count as malformed, as
    // does an empty result.
    if (decoded && !decoded.decoded.isEmpty() && !decoded.decoded.contains('\0'))
      return QJsonValue(fromNativePath(decoded.decoded));
  }
  return call.value(kArgument);
}

} // namespace

QString FileOpenChannel::defaultName() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
    return runtime + QStringLiteral("/parvel-file_open");
  // The temporary folder is shared between users, so the id keeps their names apart: user 1000
  // gets "parvel-file_open-1000".
  return QDir::tempPath() + QStringLiteral("/parvel-file_open-%1").arg(getuid());
}

FileOpenChannel::FileOpenChannel(QString name, QObject *parent) : QObject(parent), name_(std::move(name)) {}

FileOpenChannel::~FileOpenChannel() = default;

bool FileOpenChannel::isListening() const {
  return server_ && server_->isListening();
}

std::unique_ptr<InstanceLock> InstanceLock::tryClaim(const QString &path) {
  // Without O_CLOEXEC a program started from here would inherit the descriptor and keep the lock
  // held after this process ends.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return nullptr;
  struct stat st {};
  // The checks look at the opened descriptor, not the path, so they describe the very file that
  // gets locked. LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// The lock file stays on disk: were it removed, two processes could each lock a different file
// under the same name.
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
  server_ = new SocketListener(this);
  connect(server_, &SocketListener::accepted, this, &FileOpenChannel::accept);
  if (!server_->listenUnix(name_)) {
    qCWarning(lcPlatform).noquote() << "file-open channel:" << server_->errorString();
    return true; // still the first instance, only without the channel
  }
  return true;
}

void FileOpenChannel::accept(SocketConnection *connection) {
  // The other end must be this same user.
  if (connection->peerUid() != (long long)getuid()) {
    connection->abort();
    return;
  }
  // Started once and not restarted by incoming data, so the limit covers the whole exchange, not
  // the gap between reads. As a child of the connection the timer goes away with it.
  auto *idle = new QTimer(connection);
  idle->setSingleShot(true);
  connect(idle, &QTimer::timeout, connection, &SocketConnection::abort);
  idle->start(kIdleMs);
  connect(connection, &SocketConnection::readyRead, this, [this, connection] { readFrom(connection); });
}

void FileOpenChannel::readFrom(SocketConnection *connection) {
  QByteArray &received = connection->received();
  const qsizetype end = received.indexOf('\n');
  // A line may come in pieces, so a missing newline only means waiting while the buffer is within
  // the limit. A newline at index 16383 is the last one accepted, which matches the 16384 bytes
  // send() allows with the newline counted.
  if (end < 0 || end >= kMaxLine) {
    if (end >= kMaxLine || received.size() > kMaxLine)
      connection->abort();
    return;
  }
  // Copied out first, because the buffer belongs to the connection that is about to be closed.
  const QByteArray line = received.left(end);
  // One call per connection: answer, then close.
  connection->answerAndClose("\n");
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    return;
  const QJsonObject call = doc.object();
  const QString method = call.value(QStringLiteral("method")).toString();
  if (method != QLatin1String("openFile"))
    return;
  emit callReceived(method, argumentOf(call));
}

bool FileOpenChannel::send(const QString &name, const QString &method, const QJsonValue &argument,
                           int timeoutMs) {
  QJsonObject call{{QStringLiteral("method"), method}, {kArgument, argument}};
  if (argument.isString()) {
    const QByteArray native = nativePath(argument.toString());
    call.insert(kArgument, QString::fromUtf8(native)); // lossy only where it must be
    call.insert(kArgumentBytes, QString::fromLatin1(native.toBase64()));
  }
  // Compact JSON escapes line breaks inside strings, so the appended newline is the only one and
  // marks the end.
  const QByteArray line = QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n';
  // The path travels twice, and base64 adds a third: 8000 ASCII bytes become 8000 + 10668, which
  // is refused.
  if (line.size() > kMaxLine)
    return false;
  return exchangeLineOverUnixSocket(name, line, std::chrono::milliseconds(timeoutMs));
}

} // namespace parvel
