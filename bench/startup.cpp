// Start-up of the built application against a bare Qt widget application,
// measured from outside, one fresh process per run, interleaved:
//  - cold start: a new process in an empty profile until its first frame is
//    painted (the application's PARVEL_STARTUP_TRACE line "window painted",
//    once the first exposure's frame is flushed; the bare peer prints the
//    same line); and the same in a profile an earlier run has
//    made, as a returning user starts, and in one whose user chose to read
//    without an account (the home screen is then the first window);
//  - hand-over: with a first instance running, a second launch given a file,
//    until the second process has exited, and until the first reports the file.
//  - with PARVEL_BENCH_BOOKS=10000,30000 (say), also the local-mode start in a
//    profile whose library holds that many books (a third of them read),
//    until its first book rows are painted ("library rows painted");
//  - under X (QT_QPA_PLATFORM=xcb), the empty library's local-mode start and
//    (in a third run, the quit above being the one right after the rows) the
//    books' start also until the screen is still: measured from outside,
//    the X server's DAMAGE reports on the screen, each checked against a copy
//    of the screen, until no pixel has changed for 500 ms (that quiet period
//    not counted: the time is the last change's; PARVEL_BENCH_QUIET_MS sets
//    it, for a whole list that comes later); PARVEL_BENCH_SHOW_CHANGES=1
//    lists each run's changes (time and rectangle);
//  - with PARVEL_BENCH_BOOKFILES=a.txt,b.txt, the local-mode start with each
//    book on the command line, until its window is exposed and until the
//    reader's first page is painted ("reader page painted").
// Usage: bench_startup [runs] [path of parvel] [path of another parvel, measured
// in the same rounds]; QT_QPA_PLATFORM is passed on
// (offscreen when unset; run under xvfb-run for a real X server).
// PARVEL_BENCH_CPUS is the CPU budget: a count (2, the first two CPUs) or a
// list (0,1 or 2-3); the bench pins itself to them before it starts anything,
// so both sides (the application and the bare peer) run on those CPUs only.
// bench_startup --make-library <support folder> <books> makes such a library
// to start the application in by hand (PARVEL_SUPPORT_DIR), to profile it.
#include "application/settings/local_store_settings.h"
#include "data/local/store/local_store.h"
#include "data/local/store/sqlite_db.h"
#include "domain/models/reading_progress.h"
#include "screen_watch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMainWindow>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace {

constexpr int kLimitMs = 60'000;
// No change to the screen for this long: it is still (PARVEL_BENCH_QUIET_MS;
// longer for a library whose whole list comes in later than that).
int quietMs() {
  static const int ms = [] {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("PARVEL_BENCH_QUIET_MS", &ok);
    return ok && v > 0 ? v : 500;
  }();
  return ms;
}

// The peer: the least a Qt widget application does before its first frame;
// with text, the least one that shows a line of text: three tab labels in
// the application's Korean UI font. Their first layout sets up the fonts
// (fontconfig, the font list, the CJK face, shaping), which a window
// without text never does.
int bareMain(int argc, char **argv, bool withText) {
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1100, 800);
  if (withText) {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK KR")});
    QApplication::setFont(font);
    auto *tabs = new QTabWidget(&window);
    for (const char *label : {"서재", "폴더", "탐색기"})
      tabs->addTab(new QWidget(tabs), QString::fromUtf8(label));
    window.setCentralWidget(tabs);
  }
  struct Probe : QObject {
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::Expose && !done) {
        done = true;
        std::fprintf(stderr, "parvel-trace: window exposed\n");
        std::fflush(stderr);
        // The expose paints the first frame: the line after it is flushed,
        // as the application says it.
        QTimer::singleShot(0, [] {
          std::fprintf(stderr, "parvel-trace: window painted\n");
          std::fflush(stderr);
          QCoreApplication::quit();
        });
      }
      return false;
    }
    bool done = false;
  } probe;
  window.winId();
  window.windowHandle()->installEventFilter(&probe);
  window.show();
  return app.exec();
}

// The CPUs PARVEL_BENCH_CPUS names, taken from the ones this process may use;
// the budget's text, or none when there is none or it cannot be applied.
std::optional<QString> applyCpuBudget() {
  const QString want = qEnvironmentVariable("PARVEL_BENCH_CPUS").trimmed();
  if (want.isEmpty())
    return std::nullopt;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return std::nullopt;
  std::vector<int> usable;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed))
      usable.push_back(c);
  cpu_set_t set;
  CPU_ZERO(&set);
  bool ok = false;
  const int count = want.toInt(&ok);
  if (ok) {
    if (count < 1)
      return std::nullopt;
    for (int i = 0; i < count && i < int(usable.size()); ++i)
      CPU_SET(usable[size_t(i)], &set);
  } else {
    for (const QString &part : want.split(u',', Qt::SkipEmptyParts)) {
      const QStringList ends = part.split(u'-');
      bool a = false, b = ends.size() == 1;
      const int from = ends[0].toInt(&a);
      const int to = ends.size() == 2 ? ends[1].toInt(&b) : from;
      if (!a || !b || ends.size() > 2 || from < 0 || to >= CPU_SETSIZE)
        return std::nullopt;
      for (int c = from; c <= to; ++c)
        CPU_SET(c, &set);
    }
  }
  if (CPU_COUNT(&set) == 0 || sched_setaffinity(0, sizeof set, &set) != 0)
    return std::nullopt;
  QStringList names;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set))
      names << QString::number(c);
  return QStringLiteral("%1 (%2 of %3)")
      .arg(names.join(u','), QString::number(CPU_COUNT(&set)), QString::number(usable.size()));
}

// The machine's load averages over 1, 5 and 15 minutes.
QByteArray loadAverage() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly))
    return "?";
  const QList<QByteArray> parts = f.readLine().split(' ');
  return parts.size() >= 3 ? parts[0] + ' ' + parts[1] + ' ' + parts[2] : QByteArray("?");
}

struct Profile {
  QTemporaryDir dir;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  Profile() {
    for (const char *sub : {"support", "docs", "runtime", "tmp"})
      QDir(dir.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("PARVEL_SUPPORT_DIR"), dir.path() + QStringLiteral("/support"));
    env.insert(QStringLiteral("PARVEL_DOCUMENTS_DIR"), dir.path() + QStringLiteral("/docs"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("TEMP"), dir.path() + QStringLiteral("/tmp"));
    // PARVEL_STARTUP_TRACE=phases passed in is kept: the runs' timelines.
    if (!env.contains(QStringLiteral("PARVEL_STARTUP_TRACE")))
      env.insert(QStringLiteral("PARVEL_STARTUP_TRACE"), QStringLiteral("1"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  }
};

// Waits until the process's stderr holds the line; the elapsed time then, or none.
// Times in milliseconds, to the microsecond: a start takes ten or so here.
double msSince(const QElapsedTimer &clock) {
  return clock.nsecsElapsed() / 1e6;
}

std::optional<double> untilLine(QProcess &p, const QElapsedTimer &clock, const QByteArray &line,
                                QByteArray &seen) {
  // The line comes on stderr; waiting on the default channel (stdout) would
  // only notice it when each wait times out.
  p.setReadChannel(QProcess::StandardError);
  while (clock.elapsed() < kLimitMs) {
    const bool more = p.waitForReadyRead(50);
    // A quick process (the bare peer) may have written its line and ended
    // within the wait: read what it left before giving up on it.
    seen += p.readAllStandardError();
    if (seen.contains(line))
      return msSince(clock);
    if (!more && p.state() == QProcess::NotRunning)
      return std::nullopt;
  }
  return std::nullopt;
}

void stop(QProcess &p) {
  if (p.state() == QProcess::NotRunning)
    return;
  p.terminate(); // the orderly quit path
  if (!p.waitForFinished(10'000)) {
    p.kill();
    p.waitForFinished();
  }
}

// The screen's watch under X, else none (offscreen).
bench::ScreenWatch *screenWatch() {
  static const std::unique_ptr<bench::ScreenWatch> w =
      qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb") ? bench::ScreenWatch::open() : nullptr;
  return w.get();
}

// The CPU time (user and system) the process has used so far, in ms.
double cpuMsOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray stat = f.readAll();
  // After the command's name in parentheses: state is field 3, utime 14, stime 15.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13)
    return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

struct Still {
  double at = -1;  // the last change to the screen
  double cpu = -1; // the application's CPU time when it was seen still
};

// Starts the program in the profile and waits for its first frame painted
// (or for the line given: the library's first rows painted, say).
// With `quitMs`, how long its orderly quit took after that, to its exit;
// with `still` (under X), until the screen was still.
std::optional<double> untilExposed(const Profile &profile, const QString &program, const QStringList &args,
                                   const QByteArray &line = "parvel-trace: window painted",
                                   double *quitMs = nullptr, Still *still = nullptr) {
  QProcess p;
  p.setProcessEnvironment(profile.env);
  bench::ScreenWatch *watch = still ? screenWatch() : nullptr;
  if (watch && !watch->arm())
    watch = nullptr;
  QElapsedTimer clock;
  clock.start();
  if (watch)
    watch->begin(clock);
  p.start(program, args);
  QByteArray seen;
  const auto at = untilLine(p, clock, line, seen);
  if (watch) {
    if (at) {
      if (const std::optional<double> t = watch->untilStill(quietMs(), kLimitMs)) {
        still->at = *t;
        still->cpu = cpuMsOf(p.processId());
      }
    }
    watch->stop();
    if (qEnvironmentVariableIsSet("PARVEL_BENCH_SHOW_CHANGES")) {
      std::fprintf(stderr, "--- %s: %s at %.1f ms, still at %.1f ms\n", qPrintable(program), line.constData(),
                   at.value_or(-1), still->at);
      for (const bench::ScreenWatch::Change &c : watch->changes())
        std::fprintf(stderr, "  %8.1f ms  %dx%d at %d,%d\n", c.at, c.width, c.height, c.x, c.y);
    }
  }
  QElapsedTimer quit;
  quit.start();
  stop(p);
  if (quitMs)
    *quitMs = double(quit.nsecsElapsed()) / 1e6;
  return at;
}

// A support folder whose library holds `books` books (a third of them read).
void makeLibrary(const QString &support, int books) {
  {
    parvel::LocalStore store;
    store.init(support);
    store.setLocalMode(true);
    parvel::LocalStoreSettings(store).putSettings(
        QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    const QString words[] = {QStringLiteral("바람"), QStringLiteral("하늘"), QStringLiteral("별"),
                             QStringLiteral("서울"), QStringLiteral("기억"), QStringLiteral("night"),
                             QStringLiteral("노래"), QStringLiteral("소년"), QStringLiteral("road")};
    const parvel::Instant now = parvel::Instant::now();
    // One transaction of bound inserts, the rows as the store writes them:
    // 300,000 books in seconds, not one commit each.
    parvel::SqliteDb db = parvel::SqliteDb::open(store.databaseFile());
    db.exec("BEGIN;");
    {
      parvel::SqlStatement book = db.prepare(
          "INSERT INTO books(hash,title,local_path,encoding,char_count,updated_at) VALUES(?,?,?,?,?,?)");
      parvel::SqlStatement read =
          db.prepare("INSERT INTO progress(book_hash,char_offset,updated_at) VALUES(?,?,?)");
      for (int i = 0; i < books; ++i) {
        const QString hash = QStringLiteral("%1").arg(i, 64, 16, QChar(u'0'));
        const qint64 chars = 100'000 + i;
        book.bindAll(
            {hash, words[i % 9] + u' ' + words[(i / 9) % 9] + QStringLiteral(" %1").arg(i),
             QStringLiteral("/library/book%1.txt").arg(i), QStringLiteral("utf-8"), chars,
             parvel::LocalStore::timeText(parvel::Instant::fromMicros(now.micros() - i * 1'000'000ll))});
        book.run();
        if (i % 3 == 0) {
          read.bindAll(
              {hash, qint64(i) * 7 % chars,
               parvel::LocalStore::timeText(parvel::Instant::fromMicros(now.micros() - i * 500'000ll))});
          read.run();
        }
      }
    }
    db.exec("COMMIT;");
  }
  parvel::LocalStore store;
  store.init(support);
  store.checkpoint();
}

// A library of `books` books made once per count, its database copied into
// each profile that starts with it.
QString libraryOf(int books) {
  static QTemporaryDir dir;
  static std::map<int, QString> made;
  if (auto it = made.find(books); it != made.end())
    return it->second;
  const QString support = dir.filePath(QStringLiteral("library%1").arg(books));
  makeLibrary(support, books);
  return made[books] = support;
}

enum class Start { first, again, againLocal };

// A local-mode start in a used profile whose library holds `books` books.
struct BooksStart {
  double rows = -1;      // the second start's book rows painted
  Still still;           // the screen still, in a start like it (under X)
  double quit = -1;      // its orderly quit after that, to the exit
  double firstQuit = -1; // the first run's quit
};

std::optional<BooksStart> startWithBooks(const QString &program, int books) {
  Profile profile;
  const QString from = libraryOf(books);
  const QString to = profile.env.value(QStringLiteral("PARVEL_SUPPORT_DIR"));
  for (const QString &name : QDir(from).entryList(QDir::Files))
    if (!QFile::copy(from + u'/' + name, to + u'/' + name))
      return std::nullopt;
  // The second and later start a user has: one run before it, quit the
  // orderly way, left what a run leaves (the first rows' order kept).
  BooksStart out;
  if (!untilExposed(profile, program, {}, "parvel-trace: library rows painted", &out.firstQuit))
    return std::nullopt;
  QThread::msleep(200);
  // What the user waits for: the book rows painted, not the empty frame.
  const std::optional<double> rows =
      untilExposed(profile, program, {}, "parvel-trace: library rows painted", &out.quit);
  if (!rows)
    return std::nullopt;
  out.rows = *rows;
  // Under X, a start like it until the screen is still (the quit above is
  // the one right after the rows, as a user quitting at once has it).
  if (screenWatch()) {
    QThread::msleep(200);
    if (!untilExposed(profile, program, {}, "parvel-trace: library rows painted", nullptr, &out.still) ||
        out.still.at < 0)
      return std::nullopt;
  }
  return out;
}

// `again`: the profile has been used by one earlier run, as a returning
// user's is (the database exists); `againLocal`: and its user chose local
// mode and Korean, so the library is the first screen; `first`: the very
// first start.
std::optional<double> coldStart(const QString &program, const QStringList &args, Start start = Start::first,
                                Still *still = nullptr) {
  Profile profile;
  if (start != Start::first && !untilExposed(profile, program, args))
    return std::nullopt;
  if (start == Start::againLocal) {
    parvel::LocalStore store;
    store.init(profile.env.value(QStringLiteral("PARVEL_SUPPORT_DIR")));
    store.setLocalMode(true);
    parvel::LocalStoreSettings(store).putSettings(
        QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
  }
  // Settled first: the last run's exit and what it started (a desktop's
  // services coming up for it) are no part of this one.
  QThread::msleep(200);
  return untilExposed(profile, program, args, "parvel-trace: window painted", nullptr, still);
}

// A local-mode start in a used profile with a book on the command line: its
// window's first exposure and the reader's first page painted, in one run.
struct BookStart {
  double exposed = -1;
  double painted = -1;
};

std::optional<BookStart> startWithBook(const QString &program, const QString &book) {
  Profile profile;
  {
    parvel::LocalStore store;
    store.init(profile.env.value(QStringLiteral("PARVEL_SUPPORT_DIR")));
    store.setLocalMode(true);
    parvel::LocalStoreSettings(store).putSettings(
        QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
  }
  QThread::msleep(200);
  QProcess p;
  p.setProcessEnvironment(profile.env);
  QElapsedTimer clock;
  clock.start();
  p.start(program, {book});
  QByteArray seen;
  BookStart out;
  if (const auto at = untilLine(p, clock, "parvel-trace: window exposed", seen))
    out.exposed = *at;
  if (const auto at = untilLine(p, clock, "parvel-trace: reader page painted", seen))
    out.painted = *at;
  // PARVEL_BENCH_SHOW_TRACE=1: each book start's trace up to its first page.
  if (qEnvironmentVariableIsSet("PARVEL_BENCH_SHOW_TRACE"))
    std::fprintf(stderr, "--- %s: painted at %.1f ms\n%s", qPrintable(QFileInfo(book).fileName()),
                 out.painted, seen.constData());
  stop(p);
  if (out.exposed < 0 || out.painted < 0)
    return std::nullopt;
  return out;
}

struct HandOver {
  double secondExited = -1;
  double firstHasFile = -1;
};

std::optional<HandOver> handOver(const QString &program) {
  Profile profile;
  const QString book = profile.dir.path() + QStringLiteral("/docs/book.txt");
  QFile f(book);
  if (!f.open(QIODevice::WriteOnly))
    return std::nullopt;
  f.write(QByteArray("첫 줄\n둘째 줄\n").repeated(100));
  f.close();
  QProcess first;
  first.setProcessEnvironment(profile.env);
  QElapsedTimer firstClock;
  firstClock.start();
  first.start(program, {});
  QByteArray firstSeen;
  if (!untilLine(first, firstClock, "parvel-trace: window exposed", firstSeen)) {
    stop(first);
    return std::nullopt;
  }
  QThread::msleep(500); // settled, as a user's running instance is
  QProcess second;
  second.setProcessEnvironment(profile.env);
  QElapsedTimer clock;
  clock.start();
  second.start(program, {book});
  HandOver out;
  while (clock.elapsed() < kLimitMs && (out.secondExited < 0 || out.firstHasFile < 0)) {
    if (out.secondExited < 0 && second.waitForFinished(5))
      out.secondExited = msSince(clock);
    if (out.firstHasFile < 0) {
      first.waitForReadyRead(5);
      firstSeen += first.readAllStandardError();
      if (firstSeen.contains("parvel-trace: file handed over"))
        out.firstHasFile = msSince(clock);
    }
  }
  const bool ok = second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
  stop(second);
  stop(first);
  if (!ok || out.secondExited < 0 || out.firstHasFile < 0)
    return std::nullopt;
  return out;
}

double median(std::vector<double> v) {
  if (v.empty())
    return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

void report(const char *name, const std::vector<double> &v) {
  std::printf("%-34s median %7.2f ms  min %6.2f  max %6.2f  (n=%zu)\n", name, median(v),
              v.empty() ? -1.0 : *std::min_element(v.begin(), v.end()),
              v.empty() ? -1.0 : *std::max_element(v.begin(), v.end()), v.size());
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && (std::string(argv[1]) == "--bare" || std::string(argv[1]) == "--bare-text"))
    return bareMain(argc, argv, std::string(argv[1]) == "--bare-text");
  // Before any thread: every thread and process after it inherits the set.
  const std::optional<QString> budget = applyCpuBudget();
  if (!budget && !qEnvironmentVariableIsEmpty("PARVEL_BENCH_CPUS")) {
    std::fprintf(stderr, "PARVEL_BENCH_CPUS: not a CPU count or list of this machine's CPUs\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const QByteArray loadAtStart = loadAverage();
  QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QLatin1String("--make-library")) {
    makeLibrary(args[2], args[3].toInt());
    return 0;
  }
  args.removeIf([](const QString &a) { return a.startsWith(QLatin1String("--benchmark")); });
  const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 7;
  const QString program =
      args.size() > 2
          ? args[2]
          : QFileInfo(app.applicationDirPath() + QStringLiteral("/../src/parvel")).absoluteFilePath();
  if (!QFileInfo(program).isExecutable()) {
    std::fprintf(stderr, "no application at %s\n", qPrintable(program));
    return 2;
  }
  // A second build (an earlier one, say) measured in the same rounds.
  std::vector<QString> programs{program};
  if (args.size() > 3) {
    if (!QFileInfo(args[3]).isExecutable()) {
      std::fprintf(stderr, "no application at %s\n", qPrintable(args[3]));
      return 2;
    }
    programs.push_back(args[3]);
  }
  std::vector<int> bookCounts;
  for (const QString &n : qEnvironmentVariable("PARVEL_BENCH_BOOKS").split(u',', Qt::SkipEmptyParts))
    if (n.toInt() > 0)
      bookCounts.push_back(n.toInt());
  // PARVEL_BENCH_BOOKFILES=a.txt,b.txt: also starts with each of those books.
  const QStringList bookFiles =
      qEnvironmentVariable("PARVEL_BENCH_BOOKFILES").split(u',', Qt::SkipEmptyParts);
  struct Figures {
    std::vector<double> cold, again, local, localStill, localStillCpu, exited, received;
    std::map<int, std::vector<double>> withBooks, withBooksQuit, withBooksFirstQuit, withBooksStill,
        withBooksStillCpu;
    std::map<QString, std::vector<double>> bookExposed, bookPainted;
  };
  std::vector<double> bare, bareText;
  std::vector<Figures> figures(programs.size());
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    if (auto t = coldStart(app.applicationFilePath(), {QStringLiteral("--bare")}))
      bare.push_back(*t);
    else
      ++failures;
    if (auto t = coldStart(app.applicationFilePath(), {QStringLiteral("--bare-text")}))
      bareText.push_back(*t);
    else
      ++failures;
    for (size_t k = 0; k < programs.size(); ++k) {
      if (auto t = coldStart(programs[k], {}))
        figures[k].cold.push_back(*t);
      else
        ++failures;
      if (auto t = coldStart(programs[k], {}, Start::again))
        figures[k].again.push_back(*t);
      else
        ++failures;
      Still still;
      if (auto t = coldStart(programs[k], {}, Start::againLocal, &still)) {
        figures[k].local.push_back(*t);
        if (still.at >= 0) {
          figures[k].localStill.push_back(still.at);
          figures[k].localStillCpu.push_back(still.cpu);
        }
      } else {
        ++failures;
      }
      for (int n : bookCounts) {
        if (auto t = startWithBooks(programs[k], n)) {
          figures[k].withBooks[n].push_back(t->rows);
          figures[k].withBooksQuit[n].push_back(t->quit);
          figures[k].withBooksFirstQuit[n].push_back(t->firstQuit);
          if (t->still.at >= 0) {
            figures[k].withBooksStill[n].push_back(t->still.at);
            figures[k].withBooksStillCpu[n].push_back(t->still.cpu);
          }
        } else
          ++failures;
      }
      for (const QString &f : bookFiles) {
        if (auto t = startWithBook(programs[k], QFileInfo(f).absoluteFilePath())) {
          figures[k].bookExposed[f].push_back(t->exposed);
          figures[k].bookPainted[f].push_back(t->painted);
        } else {
          ++failures;
        }
      }
      if (auto h = handOver(programs[k])) {
        figures[k].exited.push_back(h->secondExited);
        figures[k].received.push_back(h->firstHasFile);
      } else {
        ++failures;
      }
    }
  }
  std::printf("platform: %s\n", qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen")));
  std::printf("cpus: %s\n", budget ? qPrintable(*budget) : "all");
  std::printf("load: %s at the start, %s at the end\n", loadAtStart.constData(), loadAverage().constData());
  report("bare Qt widget app, first frame", bare);
  report("  with a line of Korean text", bareText);
  for (size_t k = 0; k < programs.size(); ++k) {
    std::printf("application: %s\n", qPrintable(programs[k]));
    report("parvel cold start, first frame", figures[k].cold);
    report("  in a used profile", figures[k].again);
    report("  in a used profile, local mode", figures[k].local);
    if (!figures[k].localStill.empty()) {
      report("    until the screen is still", figures[k].localStill);
      report("    its CPU time then", figures[k].localStillCpu);
    }
    for (const auto &[n, v] : figures[k].withBooks) {
      const std::string name = "  local mode, " + std::to_string(n) + " books, rows painted";
      report(name.c_str(), v);
      if (!figures[k].local.empty() && !v.empty())
        std::printf("  %d books rows painted / empty library's first frame: %.2f   (target <= 1.2)\n", n,
                    median(v) / median(figures[k].local));
      const std::string quit = "  " + std::to_string(n) + " books, quit after the rows";
      report(quit.c_str(), figures[k].withBooksQuit[n]);
      const std::string firstQuit = "  " + std::to_string(n) + " books, the first run's quit";
      report(firstQuit.c_str(), figures[k].withBooksFirstQuit[n]);
      if (const std::vector<double> &s = figures[k].withBooksStill[n]; !s.empty()) {
        report(("  " + std::to_string(n) + " books, until the screen is still").c_str(), s);
        report("    its CPU time then", figures[k].withBooksStillCpu[n]);
        if (!figures[k].localStill.empty())
          std::printf("  %d books still / empty library still: %.2f   (target <= 1.3)\n", n,
                      median(s) / median(figures[k].localStill));
      }
    }
    for (const QString &f : bookFiles) {
      const std::string name = QFileInfo(f).fileName().toStdString();
      report(("  with " + name + ", window exposed").c_str(), figures[k].bookExposed[f]);
      report(("  with " + name + ", first page painted").c_str(), figures[k].bookPainted[f]);
      if (!bare.empty() && !figures[k].bookPainted[f].empty())
        std::printf("  %s first page painted / bare first frame: %.2f   (target <= 1.5 at 10 MB)\n",
                    name.c_str(), median(figures[k].bookPainted[f]) / median(bare));
      if (!figures[k].local.empty() && !figures[k].bookExposed[f].empty())
        std::printf("  %s window exposed / empty library's first frame: %.2f\n", name.c_str(),
                    median(figures[k].bookExposed[f]) / median(figures[k].local));
    }
    report("second launch, process exited", figures[k].exited);
    report("second launch, first has the file", figures[k].received);
    if (!bare.empty() && !figures[k].cold.empty())
      std::printf("cold start / bare: %.2f, in a used profile %.2f, local mode %.2f\n",
                  median(figures[k].cold) / median(bare), median(figures[k].again) / median(bare),
                  median(figures[k].local) / median(bare));
    if (!bareText.empty() && !figures[k].local.empty())
      std::printf("local mode / bare with text: %.2f\n", median(figures[k].local) / median(bareText));
  }
  if (failures)
    std::printf("failed runs: %d\n", failures);
  return failures ? 1 : 0;
}
