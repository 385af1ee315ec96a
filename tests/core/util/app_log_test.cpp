/*
 * Runs the process log against real files: where it lives, how entries are formatted and escaped,
 * and what appending does with threads, links and failures. The tests share one log file, because
 * the path stays fixed after its first use, so those that read it back remove it first. Values are
 * escaped while a message is built, by startLogLine or appLogf; appLog itself writes line breaks
 * as they come.
 */
#include "core/util/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

using namespace parvel;
using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, so a missing log shows up as a failed content
// check.
QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The log path is read once per process, so TEMP is pointed at a fresh folder
// before any test can log.
QTemporaryDir &logDir() {
  // A local static is built on first call, so it exists when the initializer below needs it. The
  // folder is deleted when the process exits.
  static QTemporaryDir dir;
  return dir;
}
// The lambda runs during static initialization, ahead of the tests.
const bool kTempSet = [] {
  qputenv("TEMP", logDir().path().toLocal8Bit());
  return true;
}();

} // namespace

TEST(AppLog, PathFollowsTemp) {
  ASSERT_TRUE(kTempSet);
  // A given folder holds the log directly; without one, it goes into a "parvel" subfolder.
  EXPECT_EQ(appLogPathFor(u"/var/tmp"_s), u"/var/tmp/parvel_errors.log"_s);
  EXPECT_TRUE(appLogPathFor(QString()).endsWith(u"/parvel/parvel_errors.log"_s))
      << appLogPathFor(QString()).toStdString();
  EXPECT_EQ(appLogPath(), logDir().path() + u"/parvel_errors.log"_s);
  // Kept from the first use.
  qputenv("TEMP", "/nonexistent");
  EXPECT_EQ(appLogPath(), logDir().path() + u"/parvel_errors.log"_s);
  // Puts the temporary folder back, so the bogus value does not reach later tests.
  qputenv("TEMP", logDir().path().toLocal8Bit());
}

TEST(AppLog, EntryFormat) {
  // Local time, no zone; micro digits only when they are not zero.
  const QDateTime local(QDate(2024, 5, 1), QTime(13, 45, 7, 123), Qt::LocalTime);
  // Built from local time, so the expected text is the same in whatever zone the test runs.
  const Instant at = Instant::fromDateTime(local);
  EXPECT_EQ(formatLogEntry(at, u"hello"_s), u"[2024-05-01T13:45:07.123] hello\n"_s);
  // 123 ms plus 45 µs gives six digits, 123045.
  EXPECT_EQ(formatLogEntry(at.addMicros(45), u"x"_s), u"[2024-05-01T13:45:07.123045] x\n"_s);
  // A line break inside the message is kept, and one more ends the entry.
  EXPECT_EQ(formatLogEntry(at, u"a\nb"_s), u"[2024-05-01T13:45:07.123] a\nb\n"_s);
  EXPECT_EQ(formatLogEntry(at, QString()), u"[2024-05-01T13:45:07.123] \n"_s);
}

TEST(AppLog, AppendsWholeEntries) {
  const QString path = appLogPath();
  QFile::remove(path);
  appLog(u"START pid=1 args=[]"_s);
  appLog(u"UNCAUGHT: boom\n#0 frame\n"_s);
  appLog(u"한글 메시지"_s);
  const QString text = QString::fromUtf8(readAll(path));
  // Without the multiline option ^ matches only at the start of the text, and \z only at its very
  // end, so the file must hold exactly these three entries. The second message already ends in a
  // line break and gets another, hence the blank line.
  static const QRegularExpression entry(
      uR"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] START pid=1 args=\[\]\n)"
      uR"(\[[^\]]+\] UNCAUGHT: boom\n#0 frame\n\n)"
      uR"(\[[^\]]+\] 한글 메시지\n\z)"_s);
  EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
}

TEST(AppLog, ConcurrentEntriesStayWhole) {
  const QString path = appLogPath();
  QFile::remove(path);
  constexpr int kThreads = 8, kEach = 50;
  const QString payload(300, u'x');
  std::vector<std::thread> threads;
  // The thread number is captured by value, since the loop changes t while earlier threads still
  // run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        appLog(QString::number(t) + u':' + payload);
    });
  for (auto &th : threads)
    th.join();
  const QList<QByteArray> lines = readAll(path).split('\n');
  // 8 threads of 50 entries make 400 lines; the final line break adds an empty last piece, so the
  // split gives 401.
  ASSERT_EQ(lines.size(), kThreads * kEach + 1);
  // The exact run of 300 x catches entries torn into each other, which a line count alone could
  // miss.
  static const QRegularExpression line(u"^\\[[^\\]]+\\] [0-7]:x{300}$"_s);
  for (qsizetype i = 0; i + 1 < lines.size(); ++i)
    ASSERT_TRUE(line.match(QString::fromLatin1(lines[i])).hasMatch()) << lines[i].toStdString();
}

TEST(AppLog, AnEntryIsInTheFileOnReturnAndOnDiskOnceWaitedFor) {
  const QString path = appLogPath();
  QFile::remove(path);
  appLog(u"QUIT via _quit (closeToTray=true)"_s);
  // Read at once: a crash right after the call would find it there.
  EXPECT_TRUE(readAll(path).endsWith("] QUIT via _quit (closeToTray=true)\n"));
  EXPECT_TRUE(waitForAppLogSync(std::chrono::seconds(10)));
  // A log file removed before its sync ran does not stop later syncs.
  appLog(u"a"_s);
  // The sync of "a" may or may not have run by now; the wait below must succeed either way.
  QFile::remove(path);
  appLog(u"b"_s);
  EXPECT_TRUE(waitForAppLogSync(std::chrono::seconds(10)));
  // Finding "b" under the path shows that appending after a removal makes a new file instead of
  // writing to the removed one.
  EXPECT_TRUE(readAll(path).endsWith("] b\n"));
}

TEST(AppLog, WithoutTempTheLogIsInTheUsersOwnFolder) {
  const struct {
    // The first usable folder wins: stateHome, then .local/state under home, then runtime.
    // Relative paths such as "rel" and "h" are passed over, and with nothing left the result is
    // empty.
    QString stateHome, home, runtime, dir;
  } cases[] = {
      {u"/s"_s, u"/h"_s, u"/r"_s, u"/s/parvel"_s},
      {QString(), u"/h"_s, u"/r"_s, u"/h/.local/state/parvel"_s},
      {u"rel"_s, u"/h"_s, u"/r"_s, u"/h/.local/state/parvel"_s},
      {QString(), QString(), u"/r"_s, u"/r/parvel"_s},
      {QString(), u"h"_s, QString(), QString()},
  };
  for (const auto &c : cases)
    EXPECT_EQ(appLogDirFor(c.stateHome, c.home, c.runtime), c.dir) << c.stateHome.toStdString();
}

TEST(AppLog, NothingIsWrittenThroughAPlantedName) {
  // What another user could leave at the log's name before the first entry:
  // a link to a file of ours, or a second name of one.
  QTemporaryDir elsewhere;
  const QString victim = elsewhere.path() + u"/victim"_s;
  const QString path = appLogPath();
  for (bool hardLink : {false, true}) {
    // Both names must be free in each round, as link and symlink fail on an existing target.
    QFile::remove(path);
    QFile::remove(victim);
    {
      // The inner block closes the file, so its content is written out before the link is made.
      QFile v(victim);
      ASSERT_TRUE(v.open(QIODevice::WriteOnly));
      v.write("mine\n");
    }
    const QByteArray from = QFile::encodeName(victim), to = QFile::encodeName(path);
    ASSERT_EQ(hardLink ? ::link(from, to) : ::symlink(from, to), 0);
    appLog(u"secret entry"_s);
    // The same refusal, seen here as a return value.
    EXPECT_FALSE(appendToLog(path, u"secret text\n"_s));
    EXPECT_TRUE(waitForAppLogSync(std::chrono::seconds(10)));
    EXPECT_EQ(readAll(victim), "mine\n") << "hard link: " << hardLink;
    // The refusal leaves the planted name in place: it is still a symbolic link in the first round
    // and a plain second name in the other.
    EXPECT_EQ(QFileInfo(path).isSymLink(), !hardLink);
  }
  // With the planted name gone, the next entry creates the log itself, and its permissions can be
  // checked.
  QFile::remove(path);
  QFile::remove(victim);
  // A made log is the user's alone.
  appLog(u"first"_s);
  EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

TEST(AppLog, FailedWriteIsSilent) {
  // Here the parent folder is missing, so no file can be created.
  EXPECT_FALSE(appendToLog(u"/nonexistent-dir/x/parvel_errors.log"_s, u"x\n"_s));
  EXPECT_FALSE(appendToLog(logDir().path(), u"x\n"_s)); // a folder
}

TEST(AppLog, StartLine) {
  EXPECT_EQ(startLogLine(4242, {u"--tray"_s}), u"START pid=4242 args=[--tray]"_s);
  // Arguments are joined with a comma and a space and are not quoted, so a space inside a path
  // stays as it is.
  EXPECT_EQ(startLogLine(7, {u"/home/a b/x.txt"_s, u"--tray"_s}),
            u"START pid=7 args=[/home/a b/x.txt, --tray]"_s);
  EXPECT_EQ(startLogLine(7, {}), u"START pid=7 args=[]"_s);
}

TEST(AppLog, ValuesFromOutsideAreEscaped) {
  const struct {
    QString in, out;
  } cases[] = {
      {u"plain 한글 name.txt"_s, u"plain 한글 name.txt"_s},
      {u"a\nb"_s, uR"(a\nb)"_s},
      {u"a\r\nb\tc"_s, uR"(a\r\nb\tc)"_s},
      {u"esc\x1b[31m"_s, uR"(esc\x1b[31m)"_s},
      {u"nul"_s + QChar(0) + u"del"_s + QChar(0x7F) + u"c1"_s + QChar(0x85), uR"(nul\x00del\x7fc1\x85)"_s},
      {u"line\u2028para\u2029"_s, uR"(line\u2028para\u2029)"_s},
      {u"evil\u202Etxt.exe"_s, uR"(evil\u202etxt.exe)"_s},
      {uR"(C:\dir\n)"_s, uR"(C:\\dir\\n)"_s}, // a literal backslash-n stays distinct from a newline
      // A name that is not UTF-8 as its bytes (see native_names); a lone surrogate of another kind as itself.
      {u"twin-"_s + QChar(0xDCFF) + u".txt"_s, uR"(twin-\xff.txt)"_s},
      {u"odd"_s + QChar(0xD800) + u"end"_s, uR"(odd\ud800end)"_s},
      {u"pair \U0001F600 kept"_s, u"pair \U0001F600 kept"_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(logValue(c.in), c.out) << c.in.toStdString();
}

TEST(AppLog, TheStartLineCannotBeSplitByAnArgument) {
  const QString forged = u"/books/x.txt\n[2024-01-01T00:00:00.000] UNCAUGHT: forged"_s;
  const QString line = startLogLine(7, {forged, u"--tray"_s});
  EXPECT_EQ(line,
            uR"(START pid=7 args=[/books/x.txt\n[2024-01-01T00:00:00.000] UNCAUGHT: forged, --tray])"_s);

  const QString path = appLogPath();
  QFile::remove(path);
  appLog(line);
  const QByteArray text = readAll(path);
  // The one line break left is the entry's own ending.
  EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
  EXPECT_FALSE(text.contains("\n[2024-01-01")) << text.toStdString();
}

TEST(AppLog, TheFormatterEscapesEveryValueButKeepsTheMessageLines) {
  const QString path = appLogPath();
  QFile::remove(path);
  // The line break in the format stays, while the one in the first value is escaped. The "%2"
  // inside the second value must come out literally and not be filled in again.
  appLogf(u"UNCAUGHT: could not move %1: %2\n(thrown as %3)"_s, u"a\nb.txt"_s, u"100%2 \u2028done"_s, 42);
  const QString text = QString::fromUtf8(readAll(path));
  static const QRegularExpression entry(
      uR"(^\[[^\]]+\] UNCAUGHT: could not move a\\nb\.txt: 100%2 \\u2028done\n\(thrown as 42\)\n\z)"_s);
  EXPECT_TRUE(entry.match(text).hasMatch()) << text.toStdString();
}
