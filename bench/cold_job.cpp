// One job of the application in a fresh process, through the real code path,
// for scripts/bench-peers to time against the command-line tools a user would
// otherwise reach for. Prints the job's own wall time and the process's peak
// resident memory (VmHWM) on one line.
//
//   parvel_cold_job text <file>                      open a text file as the reader does
//   parvel_cold_job pdf-text <file>                  the PDF text load
//   parvel_cold_job pdf-render <file> <pages> <dir>  pages at 1080 px to JPEG files
//   parvel_cold_job scan <folder>                    the library scan
//   parvel_cold_job zip <file> <entry>               one entry streamed to standard output, checked
//   parvel_cold_job zip-whole <file> <entry>         one entry extracted into memory, checked
//   parvel_cold_job app-memory <parvel> <book>       peak memory of the application
//                                                    handed the book, once stored, the
//                                                    time until stored and its CPU time;
//                                                    with PARVEL_STALL_PROBE (the built
//                                                    parvel_stall_probe) also the GUI
//                                                    thread's stalls over 50 ms
// and the data the comparison runs on:
//   make-text <utf8 out> <cp949 crlf out> <bytes>, make-pdf <out> <pages>,
//   make-tree <folder> <folders> <files per folder>, make-zip <out> <entry> <bytes>,
//   make-pages <folder> <count> (2000 x 3000 JPEG pages)
//
// Built twice: parvel_cold_job does everything; parvel_cold_core (built with
// PARVEL_COLD_CORE) does only text, PDF text, scan and zip and links only
// what those need, so its start does not load QtGui and the rest, which the
// application has long loaded when a user opens a book. Poppler comes with
// the PDF module, loaded by the first PDF job as in the application.

#include "core/archive/zip_reader.h"
#include "core/text/text_open.h"
#include "core/util/memory_hint.h"
#include "data/local/files/library_scanner.h"
#include "data/local/formats/pdf/pdf_engine_module.h"
#include "data/local/formats/pdf/pdf_text_loader.h"
#include "data/local/formats/text/file_loader.h"
#ifndef PARVEL_COLD_CORE
#include "data/local/formats/pdf/pdf_render_worker.h"
#include "data/local/store/local_store.h"
#include "scan_page.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#ifndef PARVEL_COLD_CORE
#include <QBuffer>
#include <QDeadlineTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>
#include <unicode/ucnv.h>
#include <zlib.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;

namespace {

long statusKb(const char *field, pid_t pid = 0) {
  const std::string path = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
  std::ifstream in(path);
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: parvel_cold_job <job> <args>; see the head of bench/cold_job.cpp\n");
  std::exit(2);
}

#ifndef PARVEL_COLD_CORE
// The generator of bench/text_open: Korean prose with a "제N화" heading every
// 2,000 lines, about `bytes` long in UTF-8.
struct Rng {
  quint64 s;
  quint64 next() {
    quint64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return int(next() % quint64(n)); }
};

const char16_t *const kWords[] = {
    u"그녀는", u"그는",     u"우리는",   u"하늘을",   u"바라보았다", u"조용히", u"천천히",   u"갑자기",
    u"마음이", u"무거웠다", u"바람이",   u"불어왔다", u"밤하늘에",   u"별이",   u"가득했다", u"문을",
    u"열었다", u"사람들은", u"이야기를", u"나누었다", u"오래된",     u"기억이", u"떠올랐다", u"손을",
    u"잡았다", u"눈물이",   u"흘렀다",   u"거리는",   u"텅",         u"비어",   u"있었다",   u"어둠",
    u"속에서", u"목소리가", u"들렸다",   u"아무도",   u"대답하지",   u"않았다", u"검을",     u"뽑아",
    u"들었다", u"마법사는", u"주문을",   u"외웠다",   u"왕국의",     u"운명이", u"걸려",     u"있었다",
    u"시간이", u"멈춘",     u"듯했다",   u"그리고",   u"하지만",     u"그때",   u"다시",     u"한번",
    u"작은",   u"마을에",   u"도착했다", u"기사단은", u"전진했다",   u"숲속의", u"오두막",   u"불빛이",
};

QString makeProse(qint64 utf8Bytes, quint64 seed = 20240601) {
  Rng rng{seed};
  QString s;
  s.reserve(utf8Bytes / 2 + 1024);
  qint64 size = 0, line = 0;
  int episode = 1;
  while (size < utf8Bytes) {
    if (line % 2000 == 0) {
      const QString h = QStringLiteral("제%1화").arg(episode++);
      s += h;
      size += h.toUtf8().size();
    } else if (rng.below(12) != 0) {
      const bool dialogue = rng.below(4) == 0;
      const int words = dialogue ? 3 + rng.below(6) : 8 + rng.below(40);
      if (dialogue)
        s += u'"', ++size;
      for (int w = 0; w < words; ++w) {
        const QStringView word(kWords[rng.below(int(std::size(kWords)))]);
        s += word;
        size += word.size() * 3;
        if ((w + 1) % 9 == 0 || w + 1 == words)
          s += u'.', ++size;
        if (w + 1 < words)
          s += u' ', ++size;
      }
      if (dialogue)
        s += u'"', ++size;
    }
    s += u'\n';
    ++size;
    ++line;
  }
  return s;
}

bool writeFile(const QString &path, QByteArrayView bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         f.write(bytes.data(), bytes.size()) == bytes.size();
}

int makeText(const QString &utf8Out, const QString &cp949Out, qint64 bytes) {
  const QString prose = makeProse(bytes);
  if (!writeFile(utf8Out, prose.toUtf8()))
    return 1;
  QString crlf = prose;
  crlf.replace(u'\n', QStringLiteral("\r\n"));
  UErrorCode e = U_ZERO_ERROR;
  UConverter *c = ucnv_open("windows-949-2000", &e);
  QByteArray out(crlf.size() * 2 + 16, Qt::Uninitialized);
  const int n = ucnv_fromUChars(c, out.data(), int(out.size()), reinterpret_cast<const UChar *>(crlf.utf16()),
                                int(crlf.size()), &e);
  ucnv_close(c);
  if (U_FAILURE(e))
    return 1;
  out.resize(n);
  return writeFile(cp949Out, out) ? 0 : 1;
}

// Scanned-looking 2000 x 3000 JPEG pages (25 pictures cycled), named 000.jpg on.
int makePages(int argc, char **argv, const QString &folder, int count) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QDir().mkpath(folder);
  QList<QByteArray> pictures;
  for (int s = 0; s < 25; ++s)
    pictures.append(bench::scanPage(s));
  for (int i = 0; i < count; ++i)
    writeFile(QStringLiteral("%1/%2.jpg").arg(folder).arg(i, 3, 10, QChar(u'0')), pictures[i % 25]);
  return 0;
}

int makePdf(int argc, char **argv, const QString &path, int pages) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString prose = makeProse(qint64(pages) * 40 * 90, 7);
  const QStringList lines = prose.split(u'\n', Qt::SkipEmptyParts);
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter p;
  if (!p.begin(&writer))
    return 1;
  QFont font(QStringLiteral("NanumGothic"));
  font.setPointSizeF(10);
  p.setFont(font);
  qsizetype next = 0;
  for (int i = 0; i < pages; ++i) {
    if (i > 0)
      writer.newPage();
    for (int y = 50; y < 800; y += 18) {
      // Lines cut to the page width, as a typeset book would be.
      const QString line = lines[next++ % lines.size()].left(38);
      p.drawText(40, y, line);
    }
  }
  return p.end() ? 0 : 1;
}

int makeTree(const QString &root, int folders, int filesPerFolder) {
  const int perTop = 100;
  for (int f = 0; f < folders; ++f) {
    const QString dir = QStringLiteral("%1/series %2/권 %3").arg(root).arg(f / perTop).arg(f % perTop);
    if (!QDir().mkpath(dir))
      return 1;
    for (int k = 0; k < filesPerFolder; ++k) {
      static const char *const kinds[] = {".txt", ".epub", ".zip", ".jpg"};
      const QByteArray name =
          QFile::encodeName(dir + QStringLiteral("/제%1화").arg(k) + QLatin1StringView(kinds[k % 4]));
      const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0)
        return 1;
      ::close(fd);
    }
  }
  return 0;
}

void put16(QByteArray &b, quint16 v) {
  b.append(char(v & 0xFF)).append(char(v >> 8));
}
void put32(QByteArray &b, quint32 v) {
  put16(b, quint16(v & 0xFFFF));
  put16(b, quint16(v >> 16));
}

// One deflated entry of prose; sizes stay below 4 GiB, so no ZIP64 records.
int makeZip(const QString &path, const QString &entryName, qint64 bytes) {
  const QByteArray data = makeProse(bytes, 11).toUtf8();
  z_stream zs{};
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return 1;
  QByteArray packed(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(packed.data());
  zs.avail_out = uInt(packed.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
    return 1;
  packed.resize(qsizetype(zs.total_out));
  deflateEnd(&zs);
  const quint32 crc =
      quint32(crc32_z(0, reinterpret_cast<const Bytef *>(data.constData()), size_t(data.size())));
  const QByteArray name = entryName.toUtf8();

  QByteArray local;
  put32(local, 0x04034b50);
  put16(local, 20);
  put16(local, 0x800);
  put16(local, 8);
  put32(local, 0);
  put32(local, crc);
  put32(local, quint32(packed.size()));
  put32(local, quint32(data.size()));
  put16(local, quint16(name.size()));
  put16(local, 0);
  local += name;

  QByteArray central;
  put32(central, 0x02014b50);
  put16(central, 20);
  put16(central, 20);
  put16(central, 0x800);
  put16(central, 8);
  put32(central, 0);
  put32(central, crc);
  put32(central, quint32(packed.size()));
  put32(central, quint32(data.size()));
  put16(central, quint16(name.size()));
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0);
  put32(central, 0);
  central += name;

  QByteArray end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, quint32(central.size()));
  put32(end, quint32(local.size() + packed.size()));
  put16(end, 0);

  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return 1;
  f.write(local);
  f.write(packed);
  f.write(central);
  f.write(end);
  return 0;
}

bool rowExists(const QString &db, const char *sql, const QString &key) {
  sqlite3 *h = nullptr;
  bool found = false;
  if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 200);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK) {
      const QByteArray k = key.toUtf8();
      sqlite3_bind_text(st, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return found;
}

// User and system time of every thread of a process so far, in ms.
double processCpuMs(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13)
    return -1;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Starts the application with the book on its command line in a library of
// its own and reads its peak memory once the store holds the book (then a
// little later, so the reader has settled).
int appMemory(const QString &binary, const QString &book) {
  // A text is found by its content hash; another book by its path.
  const bool text = book.endsWith(QStringLiteral(".txt"));
  const QString key = text ? FileLoader::openSync(book).text.hash : QFileInfo(book).absoluteFilePath();
  const char *storedQuery =
      text ? "SELECT 1 FROM books WHERE hash = ?1" : "SELECT 1 FROM books WHERE local_path = ?1";
  QTemporaryDir dir;
  if (!dir.isValid())
    return 1;
  const QString support = dir.filePath(QStringLiteral("support"));
  {
    // A local-only library with the language chosen: nothing stops the open.
    LocalStore seed;
    seed.init(support);
    seed.setLocalMode(true);
    seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    seed.checkpoint();
  }
  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("PARVEL_SUPPORT_DIR", support);
  env.insert("PARVEL_DOCUMENTS_DIR", dir.filePath("documents"));
  env.insert("TEMP", dir.path());
  env.insert("XDG_RUNTIME_DIR", dir.path());
  // PARVEL_BENCH_DESKTOP=1 keeps the caller's display and session bus (or the
  // lack of one), as a desktop start has them; otherwise no bus is reachable.
  if (qEnvironmentVariableIsEmpty("PARVEL_BENCH_DESKTOP"))
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  const QString probe = qEnvironmentVariable("PARVEL_STALL_PROBE");
  const QString stallLog = dir.filePath(QStringLiteral("stalls.txt"));
  if (!probe.isEmpty()) {
    env.insert("LD_PRELOAD", probe);
    env.insert("PARVEL_STALL_LOG", stallLog);
  }
  app.setProcessEnvironment(env);
  const QString errors = dir.filePath(QStringLiteral("stderr.txt"));
  app.setStandardErrorFile(errors);
  QElapsedTimer clock;
  clock.start();
  app.start(binary, {QFileInfo(book).absoluteFilePath()});
  if (!app.waitForStarted(10'000))
    return 1;
  const pid_t pid = pid_t(app.processId());
  const QString db = support + QStringLiteral("/parvel.db");
  QDeadlineTimer deadline(120'000);
  bool stored = false;
  while (!deadline.hasExpired() && !(stored = rowExists(db, storedQuery, key)))
    QThread::msleep(5);
  const qint64 storedMs = clock.elapsed();
  const double storedCpuMs = processCpuMs(pid);
  // Settled: the reader shown and what follows its first frame done
  // (PARVEL_BENCH_SETTLE_MS, 1500 unless set; 4000 with the probe).
  const int settle = qEnvironmentVariableIntValue("PARVEL_BENCH_SETTLE_MS");
  QThread::msleep(settle > 0 ? settle : probe.isEmpty() ? 1500 : 4000);
  const long hwm = statusKb("VmHWM", pid);
  const long rss = statusKb("VmRSS", pid);
  const double settledCpuMs = processCpuMs(pid);
  ::kill(pid, SIGTERM);
  app.waitForFinished(60'000);
  const qint64 fileBytes = QFileInfo(book).size();
  std::printf(
      "job=app-memory stored=%d stored_ms=%lld stored_cpu_ms=%.0f settled_cpu_ms=%.0f app_peak_kb=%ld "
      "app_rss_kb=%ld file_kb=%lld ratio=%.2f\n",
      stored ? 1 : 0, storedMs, storedCpuMs, settledCpuMs, hwm, rss, fileBytes / 1024,
      double(hwm) * 1024.0 / double(fileBytes));
  // Qt's painter complaints: each is a paint that went wrong.
  int painterWarnings = 0;
  QFile err(errors);
  if (err.open(QIODevice::ReadOnly))
    painterWarnings = int(err.readAll().count("QPainter::"));
  std::printf("settle_cpu_ms=%.0f qt_painter_warnings=%d\n", settledCpuMs - storedCpuMs, painterWarnings);
  if (!probe.isEmpty()) {
    QFile log(stallLog);
    if (log.open(QIODevice::ReadOnly))
      std::printf("%s", log.readAll().constData());
    else
      std::printf("no stall log: the probe did not load\n");
  }
  return stored ? 0 : 1;
}

#endif

} // namespace

int main(int argc, char **argv) {
  tuneAllocator(); // as the application's own start does
  if (argc < 2)
    usage();
  const std::string job = argv[1];
  auto arg = [&](int i) {
    if (i >= argc)
      usage();
    return QString::fromLocal8Bit(argv[i]);
  };

#ifndef PARVEL_COLD_CORE
  if (job == "make-text")
    return makeText(arg(2), arg(3), arg(4).toLongLong());
  if (job == "make-pdf")
    return makePdf(argc, argv, arg(2), arg(3).toInt());
  if (job == "make-tree")
    return makeTree(arg(2), arg(3).toInt(), arg(4).toInt());
  if (job == "make-zip")
    return makeZip(arg(2), arg(3), arg(4).toLongLong());
  if (job == "make-pages")
    return makePages(argc, argv, arg(2), arg(3).toInt());

#endif

  QCoreApplication app(argc, argv);
  setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE));
#ifndef PARVEL_COLD_CORE
  if (job == "app-memory")
    return appMemory(arg(2), arg(3));
#endif

  QElapsedTimer clock;
  clock.start();
  QString what;
  try {
    if (job == "text") {
      const OpenResult r = FileLoader::openSync(arg(2));
      what = QStringLiteral("encoding=%1 chars=%2 chapters=%3 hash=%4")
                 .arg(r.text.encoding)
                 .arg(r.text.text.size())
                 .arg(r.text.index.chapters.size())
                 .arg(r.text.hash);
    } else if (job == "pdf-text") {
      const PdfOpenResult r = openPdfSync(arg(2));
      what = QStringLiteral("chars=%1 chapters=%2 hash=%3")
                 .arg(r.text.text.size())
                 .arg(r.text.index.chapters.size())
                 .arg(r.text.hash);
#ifndef PARVEL_COLD_CORE
    } else if (job == "pdf-render") {
      const QString out = arg(4);
      QDir().mkpath(out);
      PdfRenderWorker worker;
      const PdfRenderWorker::Opened doc = worker.open(arg(2)).result();
      const int pages = std::min(arg(3).toInt(), doc.pageCount);
      // Every page asked for at once, as a page source's look-ahead does.
      QList<QFuture<QByteArray>> jobs;
      for (int i = 0; i < pages; ++i)
        jobs.append(worker.render(doc.document, i, 1080));
      qint64 total = 0;
      for (int i = 0; i < pages; ++i) {
        const QByteArray jpeg = jobs[i].result();
        total += jpeg.size();
        writeFile(QStringLiteral("%1/page-%2.jpg").arg(out).arg(i + 1, 3, 10, QChar(u'0')), jpeg);
        // A written page is let go, as the viewer lets go of pages it no
        // longer keeps; the future would otherwise hold every page to the end.
        jobs[i] = {};
      }
      worker.close(doc.document).waitForFinished();
      what = QStringLiteral("pages=%1 jpeg_bytes=%2").arg(pages).arg(total);
#endif
    } else if (job == "scan") {
      const QList<ScanEntry> entries = scanFolderSync(arg(2));
      what = QStringLiteral("entries=%1").arg(entries.size());
    } else if (job == "zip" || job == "zip-whole") {
      // "zip" streams the entry to standard output as the explorer's
      // extraction streams it to a file (and as `unzip -p` does); "zip-whole"
      // extracts it into memory as the archive and EPUB readers do.
      const QString path = arg(2);
      const ZipIndex index = ZipIndex::readSync(path);
      const QString name = arg(3);
      qint64 size = -1;
      for (const ZipEntryInfo &e : index.entries) {
        if (e.name != name)
          continue;
        if (job == "zip-whole") {
          size = extractZipEntry(path, e).size();
        } else {
          QFile file(path);
          if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot open %1").arg(path));
          size = 0;
          streamZipEntry(file, e, [&](QByteArrayView chunk) {
            for (qsizetype done = 0; done < chunk.size();) {
              const ssize_t n = ::write(STDOUT_FILENO, chunk.data() + done, size_t(chunk.size() - done));
              if (n < 0 && errno == EINTR)
                continue;
              if (n <= 0)
                throw AppError(QStringLiteral("cannot write the entry"));
              done += n;
            }
            size += chunk.size();
          });
        }
        break;
      }
      if (size < 0)
        throw AppError(QStringLiteral("no entry %1").arg(name));
      what = QStringLiteral("bytes=%1").arg(size);
    } else {
      usage();
    }
  } catch (const AppError &e) {
    std::fprintf(stderr, "%s failed: %s\n", job.c_str(), qPrintable(e.message()));
    return 1;
  }
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  // The stream job's standard output is the entry itself.
  std::fprintf(job == "zip" ? stderr : stdout, "job=%s wall_ms=%.1f peak_rss_kb=%ld %s\n", job.c_str(), ms,
               statusKb("VmHWM"), qPrintable(what));
  return 0;
}
