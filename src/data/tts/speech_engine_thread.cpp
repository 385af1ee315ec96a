#include "data/tts/speech_engine_thread.h"

#include "data/tts/speech_errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace parvel {

namespace {

// This process's open descriptors.
std::set<int> openDescriptors() {
  std::set<int> out;
  if (DIR *d = ::opendir("/proc/self/fd")) {
    while (const dirent *e = ::readdir(d))
      if (e->d_name[0] != '.')
        out.insert(std::atoi(e->d_name));
    ::closedir(d);
  }
  return out;
}

// A socket connected to a speech-dispatcher daemon's socket.
bool isDaemonSocket(int fd) {
  sockaddr_un peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 || peer.sun_family != AF_UNIX)
    return false;
  const size_t pathLen = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  return QByteArrayView(peer.sun_path, qsizetype(strnlen(peer.sun_path, pathLen))).contains("speechd");
}

// The daemon sockets open in this process that no engine made before holds
// (an engine let go keeps its own open), now held by the caller's engine.
std::vector<int> claimDaemonSockets() {
  static QMutex lock;
  static std::set<ino_t> claimed;
  const QMutexLocker guard(&lock);
  std::vector<int> out;
  for (const int fd : openDescriptors()) {
    struct stat st;
    if (!isDaemonSocket(fd) || ::fstat(fd, &st) != 0 || !claimed.insert(st.st_ino).second)
      continue;
    out.push_back(fd);
  }
  return out;
}

} // namespace

// The engine's holder on its thread: its signals are the engine's, with the
// error text read where the engine lives.
class SpeechEngineSide : public QObject {
  Q_OBJECT
public:
  ~SpeechEngineSide() override { delete tts; }

  void make(const QStringList &engines, bool qtChoice, SpeechEngineThread::Started &out) {
    const QStringList available = QTextToSpeech::availableEngines();
    for (const QString &name : engines) {
      if (!available.contains(name))
        continue;
      delete tts;
      tts = new QTextToSpeech(name);
      if (tts->state() != QTextToSpeech::Error)
        break;
      out.refused.append(name + QChar(0) + tts->errorString());
    }
    // An engine name no plug-in has gives an engine in error.
    if (!tts)
      tts = qtChoice ? new QTextToSpeech : new QTextToSpeech(QStringLiteral("none"));
    connect(tts, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State s) {
      emit stateChanged(int(s), s == QTextToSpeech::Error ? tts->errorString() : QString());
    });
    connect(tts, &QTextToSpeech::errorOccurred, this,
            [this](QTextToSpeech::ErrorReason, const QString &message) { emit errorOccurred(message); });
    // The speech-dispatcher client library connects to its daemon as the
    // engine is made, and crashes on a call once the daemon has closed that
    // connection: its socket is kept to be looked at before each call.
    if (tts->engine() == QLatin1String("speechd"))
      daemonSockets = claimDaemonSockets();
    out.engine = tts->engine();
    out.state = int(tts->state());
    out.ok = tts->state() != QTextToSpeech::Error;
    out.error = tts->errorString();
    out.locale = tts->locale();
    out.voice = tts->voice();
  }

  // The engine, while its daemon (if it has one) is still there; once the
  // daemon has gone it is not called again, and that is told once.
  QTextToSpeech *live() {
    if (!tts || daemonGone)
      return nullptr;
    for (const int fd : daemonSockets) {
      pollfd p{fd, POLLRDHUP, 0};
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
        daemonGone = true;
        emit errorOccurred(QString::fromLatin1(kSpeechDaemonGone));
        return nullptr;
      }
    }
    return tts;
  }

  QTextToSpeech *tts = nullptr;
  std::vector<int> daemonSockets;
  bool daemonGone = false;

signals:
  void stateChanged(int state, const QString &error);
  void errorOccurred(const QString &message);
};

namespace {

template <typename T> void answer(const std::shared_ptr<EngineReply<T>> &r, T value) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [r, v = std::move(value)]() mutable { r->finish(std::move(v)); },
      Qt::QueuedConnection);
}

template <typename T> void bound(const std::shared_ptr<EngineReply<T>> &r, std::chrono::milliseconds ms) {
  QTimer::singleShot(ms, QCoreApplication::instance(), [w = std::weak_ptr(r)] {
    if (const auto r = w.lock())
      r->finish(std::nullopt);
  });
}

// Threads of engines that were let go, still ending their loop: the process
// gives them a moment at its end, so none is still inside a plug-in while
// the libraries are taken down.
std::vector<QPointer<QThread>> &ending() {
  static std::vector<QPointer<QThread>> threads;
  return threads;
}

void waitForEnding() {
  constexpr qint64 kEndBoundMs = 2000;
  QDeadlineTimer deadline(kEndBoundMs);
  for (const QPointer<QThread> &t : ending())
    if (t)
      t->wait(deadline);
}

// Threads of engines that stopped answering or are kept aside: never destroyed.
std::vector<QThread *> &leftAside() {
  static std::vector<QThread *> threads;
  return threads;
}

} // namespace

SpeechEngineThread::SpeechEngineThread(QObject *parent)
    : QObject(parent), thread_(new QThread), side_(new SpeechEngineSide) {
  thread_->setObjectName(QStringLiteral("speech engine"));
  side_->moveToThread(thread_);
  // The engine goes with its side, on its own thread, once the loop ends.
  connect(thread_, &QThread::finished, side_, &QObject::deleteLater);
  connect(side_, &SpeechEngineSide::stateChanged, this, &SpeechEngineThread::stateChanged);
  connect(side_, &SpeechEngineSide::errorOccurred, this, &SpeechEngineThread::errorOccurred);
  thread_->start();
}

template <typename F> void SpeechEngineThread::post(F &&fn) {
  if (left_)
    return;
  QMetaObject::invokeMethod(
      side_, [s = side_, fn = std::forward<F>(fn)]() mutable { fn(*s); }, Qt::QueuedConnection);
}

SpeechEngineThread::~SpeechEngineThread() {
  if (left_)
    return;
  // After every call posted before; never waited for here: ending an engine
  // talks to its daemon too.
  post([](SpeechEngineSide &) { QThread::currentThread()->quit(); });
  connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
  static const bool registered = [] {
    qAddPostRoutine(&waitForEnding);
    return true;
  }();
  (void)registered;
  std::erase_if(ending(), [](const QPointer<QThread> &t) { return t.isNull(); });
  ending().emplace_back(thread_);
}

QCoro::Task<std::optional<SpeechEngineThread::Started>>
SpeechEngineThread::start(QStringList engines, bool qtChoice, std::chrono::milliseconds ms) {
  auto r = std::make_shared<EngineReply<Started>>();
  post([r, engines, qtChoice](SpeechEngineSide &s) {
    Started out;
    s.make(engines, qtChoice, out);
    answer(r, std::move(out));
  });
  bound(r, ms);
  co_return co_await typename EngineReply<Started>::Awaiter{r};
}

QCoro::Task<std::optional<SpeechEngineThread::Listed>>
SpeechEngineThread::voices(std::function<bool(const QLocale &)> wanted, std::chrono::milliseconds ms) {
  auto r = std::make_shared<EngineReply<Listed>>();
  post([r, wanted = std::move(wanted)](SpeechEngineSide &s) {
    Listed out;
    if (QTextToSpeech *tts = s.live()) {
      for (const QLocale &locale : tts->availableLocales()) {
        if (!wanted(locale))
          continue;
        tts->setLocale(locale);
        out.voices.append(tts->availableVoices());
      }
      out.locale = tts->locale();
    }
    answer(r, std::move(out));
  });
  bound(r, ms);
  co_return co_await typename EngineReply<Listed>::Awaiter{r};
}

void SpeechEngineThread::say(const QString &text) {
  post([text](SpeechEngineSide &s) {
    if (QTextToSpeech *tts = s.live())
      tts->say(text);
  });
}

void SpeechEngineThread::stop() {
  post([](SpeechEngineSide &s) {
    if (QTextToSpeech *tts = s.live())
      tts->stop();
  });
}

void SpeechEngineThread::setLocale(const QLocale &locale) {
  post([locale](SpeechEngineSide &s) {
    if (QTextToSpeech *tts = s.live())
      tts->setLocale(locale);
  });
}

void SpeechEngineThread::setVoice(const QVoice &voice) {
  post([voice](SpeechEngineSide &s) {
    if (QTextToSpeech *tts = s.live())
      tts->setVoice(voice);
  });
}

void SpeechEngineThread::setRate(double rate) {
  post([rate](SpeechEngineSide &s) {
    if (QTextToSpeech *tts = s.live())
      tts->setRate(rate);
  });
}

void SpeechEngineThread::setPitch(double pitch) {
  post([pitch](SpeechEngineSide &s) {
    if (QTextToSpeech *tts = s.live())
      tts->setPitch(pitch);
  });
}

void SpeechEngineThread::abandon() {
  if (left_)
    return;
  left_ = true;
  side_->disconnect(this);
  leftAside().push_back(thread_);
}

} // namespace parvel

#include "speech_engine_thread.moc"
