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
//   parvel_cold_job epub <file> <support dir>        an EPUB opened as text as the reader does,
//                                                    its record and chapter rows stored
//   parvel_cold_job app-memory <parvel> <book>       peak memory of the application
//                                                    handed the book, once stored, the
//                                                    time until stored and its CPU time;
//                                                    with PARVEL_STALL_PROBE (the built
//                                                    parvel_stall_probe) also the GUI
//                                                    thread's stalls over 50 ms
//   parvel_cold_job app-stored <parvel> <book>       the application handed the book: the time
//                                                    from its start until the store holds it,
//                                                    with the CPU time it used until then
//   parvel_cold_job app-idle <parvel> <book> [s]      the application handed the book, its first
//                                                    page painted, then left alone: its threads'
//                                                    wake-ups and CPU time over s seconds (60)
//   parvel_cold_job search <file> <word>             a text opened, then the in-book search of
//                                                    the word over it: the search alone is timed
// and the data the comparison runs on:
//   make-text <utf8 out> <cp949 crlf out> <bytes>, make-one-line <in> <out> (the same text with
//   every line end a space), make-pdf <out> <pages>,
//   make-tree <folder> <folders> <files per folder>, make-zip <out> <entry> <bytes>,
//   make-pages <folder> <count> (2000 x 3000 JPEG pages), make-epub <out> <chapters>
//
// Built twice: parvel_cold_job does everything; parvel_cold_core (built with
// PARVEL_COLD_CORE) does only text, PDF text, scan and zip and links only
// what those need, so its start does not load QtGui and the rest, which the
// application has long loaded when a user opens a book. Poppler comes with
// the PDF module, loaded by the first PDF job as in the application.

#include "core/archive/zip_reader.h"
#include "core/text/text_open.h"
#include "core/text/text_search.h"
#include "core/util/errors.h"
#include "core/util/memory_hint.h"
#include "data/local/files/library_scanner.h"
#include "data/local/formats/pdf/pdf_engine_module.h"
#include "data/local/formats/pdf/pdf_text_loader.h"
#include "data/local/formats/text/file_loader.h"
#ifndef PARVEL_COLD_CORE
#include "data/local/formats/epub/epub_loader.h"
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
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

// The bytes of a text file with every CR LF or LF made one space: the same
// words in a single line (neither is ever part of a CP949 or UTF-8 sequence).
int makeOneLine(const QString &in, const QString &out) {
  QFile f(in);
  if (!f.open(QIODevice::ReadOnly))
    return 1;
  QByteArray bytes = f.readAll();
  f.close();
  bytes.replace("\r\n", " ").replace('\n', ' ');
  return writeFile(out, bytes) ? 0 : 1;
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

// A ZIP of several entries, each deflated or stored as asked; no ZIP64 records.
struct ZipItem {
  QByteArray name, data;
  bool deflate = true;
};

bool writeZipItems(const QString &path, const QList<ZipItem> &items) {
  QByteArray out, central;
  for (const ZipItem &item : items) {
    QByteArray packed = item.data;
    quint16 method = 0;
    if (item.deflate) {
      z_stream zs{};
      if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
      packed.resize(qsizetype(deflateBound(&zs, uLong(item.data.size()))));
      zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(item.data.constData()));
      zs.avail_in = uInt(item.data.size());
      zs.next_out = reinterpret_cast<Bytef *>(packed.data());
      zs.avail_out = uInt(packed.size());
      if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        return false;
      packed.resize(qsizetype(zs.total_out));
      deflateEnd(&zs);
      method = 8;
    }
    const quint32 crc =
        quint32(crc32_z(0, reinterpret_cast<const Bytef *>(item.data.constData()), size_t(item.data.size())));
    const quint32 at = quint32(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x800);
    put16(out, method);
    put32(out, 0);
    put32(out, crc);
    put32(out, quint32(packed.size()));
    put32(out, quint32(item.data.size()));
    put16(out, quint16(item.name.size()));
    put16(out, 0);
    out += item.name;
    out += packed;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x800);
    put16(central, method);
    put32(central, 0);
    put32(central, crc);
    put32(central, quint32(packed.size()));
    put32(central, quint32(item.data.size()));
    put16(central, quint16(item.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, at);
    central += item.name;
  }
  const quint32 centralAt = quint32(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, quint16(items.size()));
  put16(out, quint16(items.size()));
  put32(out, quint32(central.size()));
  put32(out, centralAt);
  put16(out, 0);
  return writeFile(path, out);
}

// An EPUB of `chapters` XHTML documents of Korean prose in paragraphs, with a
// heading and a bold run each and a table of contents linking every one.
int makeEpub(const QString &path, int chapters) {
  const QStringList lines = makeProse(qint64(chapters) * 24'000, 13).split(u'\n', Qt::SkipEmptyParts);
  QList<ZipItem> items;
  items.append(ZipItem{"mimetype", "application/epub+zip", false});
  items.append(
      ZipItem{"META-INF/container.xml",
              "<?xml version=\"1.0\"?><container version=\"1.0\" "
              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
              "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
              "</rootfiles></container>"});
  QByteArray manifest, spine, nav;
  const qsizetype per = std::max<qsizetype>(1, lines.size() / chapters);
  for (int c = 1; c <= chapters; ++c) {
    const QByteArray n = QByteArray::number(c);
    QByteArray doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>" +
        n + "</title></head><body>\n<h2 id=\"c" + n + "\">제" + n + "장</h2>\n";
    for (qsizetype k = (c - 1) * per; k < std::min(lines.size(), c * per); ++k) {
      const QByteArray line = lines[k].toUtf8();
      doc += k % 7 == 3 ? "<p><b>" + line + "</b></p>\n" : "<p>" + line + "</p>\n";
    }
    doc += "</body></html>\n";
    const QByteArray href = "Text/c" + n + ".xhtml";
    items.append(ZipItem{"OEBPS/" + href, doc});
    manifest += "<item id=\"c" + n + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>\n";
    spine += "<itemref idref=\"c" + n + "\"/>\n";
    nav += "<li><a href=\"" + href + "#c" + n + "\">제" + n + "장</a></li>\n";
  }
  items.append(ZipItem{"OEBPS/nav.xhtml",
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                       "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol>" +
                           nav + "</ol></nav></body></html>"});
  items.append(
      ZipItem{"OEBPS/content.opf",
              "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
              "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bench</dc:title></metadata>"
              "<manifest><item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
              "properties=\"nav\"/>\n" +
                  manifest + "</manifest><spine>" + spine + "</spine></package>"});
  return writeZipItems(path, items) ? 0 : 1;
}

// One query of a database asked again and again while another process
// writes it, through one connection and statement kept open: opening the
// database at every look (its schema read anew each time) took the harness
// a tenth of a CPU, on the CPUs of the application it times.
class RowProbe {
public:
  RowProbe(QString db, const char *sql) : db_(std::move(db)), sql_(sql) {}
  ~RowProbe() { close(); }
  RowProbe(const RowProbe &) = delete;
  RowProbe &operator=(const RowProbe &) = delete;

  bool exists(const QString &key) {
    if (!st_ && !open())
      return false;
    const QByteArray k = key.toUtf8();
    sqlite3_bind_text(st_, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st_);
    sqlite3_reset(st_); // ends the read, so the writer's checkpoints go on
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
      close(); // opened afresh at the next look
    return rc == SQLITE_ROW;
  }

private:
  bool open() {
    if (sqlite3_open_v2(QFile::encodeName(db_).constData(), &h_, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(h_, 200);
      if (sqlite3_prepare_v2(h_, sql_, -1, &st_, nullptr) == SQLITE_OK)
        return true;
    }
    close();
    return false;
  }
  void close() {
    sqlite3_finalize(st_);
    st_ = nullptr;
    sqlite3_close(h_);
    h_ = nullptr;
  }

  QString db_;
  const char *sql_;
  sqlite3 *h_ = nullptr;
  sqlite3_stmt *st_ = nullptr;
};

// The CPU time (user + system) a process has used so far, all its threads.
double cpuMsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')'); // the command name may hold spaces
  if (close == std::string::npos)
    return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) { // fields 14 and 15: utime, stime
    if (i == 14)
      utime = std::stoll(f);
    else if (i == 15)
      stime = std::stoll(f);
  }
  return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// Starts the application with the book on its command line in a library of
// its own and waits until the store holds the book. The application is left
// running.
struct StartedApp {
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<QProcess> process;
  QString errors;   // the application's standard error
  QString stallLog; // with the stall probe loaded
  bool stored = false;
  qint64 storedMs = 0;
  double cpuMs = 0;           // the application's CPU time until the book was stored
  long anonPeakKb = 0;        // the most private anonymous memory seen (RssAnon), sampled
  qint64 exposedMs = -1;      // the window first exposed
  qint64 framePaintedMs = -1; // its first frame painted
  qint64 paintedMs = -1;      // the reader's first page painted
  double paintedCpuMs = 0;    // the application's CPU time until then
  QString hash;               // of the book waited for
  long long launchedNs = 0;   // the steady clock as the process was started

  ~StartedApp() {
    if (process && process->state() != QProcess::NotRunning) {
      ::kill(pid_t(process->processId()), SIGTERM);
      process->waitForFinished(60'000);
    }
  }
};

std::unique_ptr<StartedApp> startWithBook(const QString &binary, const QString &book, const QString &hash) {
  auto app = std::make_unique<StartedApp>();
  app->hash = hash;
  app->dir = std::make_unique<QTemporaryDir>();
  QTemporaryDir &dir = *app->dir;
  if (!dir.isValid())
    return nullptr;
  const QString support = dir.filePath(QStringLiteral("support"));
  {
    // A local-only library with the language chosen: nothing stops the open.
    LocalStore seed;
    seed.init(support);
    seed.setLocalMode(true);
    seed.saveSettings(QStringLiteral("lang"), QJsonObject{{QStringLiteral("code"), QStringLiteral("ko")}});
    seed.checkpoint();
  }
  app->process = std::make_unique<QProcess>();
  QProcess &p = *app->process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // PARVEL_BENCH_PLATFORM=xcb (with DISPLAY) starts it in a real window.
  env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("PARVEL_BENCH_PLATFORM", QStringLiteral("offscreen")));
  if (!env.contains("PARVEL_STARTUP_TRACE"))
    env.insert("PARVEL_STARTUP_TRACE", "1");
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
  if (!probe.isEmpty()) {
    app->stallLog = dir.filePath(QStringLiteral("stalls.txt"));
    env.insert("LD_PRELOAD", probe);
    env.insert("PARVEL_STALL_LOG", app->stallLog);
  }
  p.setProcessEnvironment(env);
  app->errors = dir.filePath(QStringLiteral("stderr.txt"));
  p.setStandardErrorFile(app->errors);
  QElapsedTimer clock;
  clock.start();
  app->launchedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  p.start(binary, {QFileInfo(book).absoluteFilePath()});
  if (!p.waitForStarted(10'000))
    return nullptr;
  const QString db = support + QStringLiteral("/parvel.db");
  RowProbe bookRow(db, "SELECT 1 FROM books WHERE hash = ?1");
  QDeadlineTimer deadline(120'000);
  const pid_t pid = pid_t(p.processId());
  // Until the book is stored and its first page painted (the application's
  // trace lines on its standard error; a book the reader does not show as
  // text is given up on 10 s after it was stored).
  QFile err(app->errors);
  QByteArray said;
  const auto note = [&](const QByteArray &line, qint64 &at) {
    if (at < 0 && said.contains("parvel-trace: " + line + '\n'))
      at = clock.elapsed();
  };
  while (!deadline.hasExpired() && (!app->stored || app->paintedMs < 0) &&
         !(app->stored && clock.elapsed() > app->storedMs + 10'000)) {
    if (!app->stored && (app->stored = bookRow.exists(hash))) {
      app->storedMs = clock.elapsed();
      app->cpuMs = cpuMsOf(pid);
    }
    if (app->paintedMs < 0 && (err.isOpen() || err.open(QIODevice::ReadOnly))) {
      said += err.readAll();
      note("window exposed", app->exposedMs);
      note("window painted", app->framePaintedMs);
      note("reader page painted", app->paintedMs);
      if (app->paintedMs >= 0)
        app->paintedCpuMs = cpuMsOf(pid);
    }
    app->anonPeakKb = std::max(app->anonPeakKb, statusKb("RssAnon", pid));
    if (p.state() == QProcess::NotRunning)
      break;
    // A book the application refuses is never stored: its window is waited for.
    if (hash.isEmpty() && app->framePaintedMs >= 0)
      break;
    QThread::msleep(5);
  }
  if (!app->stored)
    app->storedMs = clock.elapsed();
  return app;
}

// PARVEL_BENCH_SHOW_STDERR=1 prints what the application wrote until then
// (with PARVEL_STARTUP_TRACE=phases, its start's timeline on the steady clock).
void showErrors(const StartedApp &app) {
  if (qEnvironmentVariableIsEmpty("PARVEL_BENCH_SHOW_STDERR"))
    return;
  QFile err(app.errors);
  if (err.open(QIODevice::ReadOnly))
    std::printf("launched (steady %lld ns)\n%s\n", app.launchedNs, err.readAll().constData());
}

QString bookHashOf(const QString &book) {
  if (book.endsWith(QStringLiteral(".epub"), Qt::CaseInsensitive))
    return openEpubSync(book).text.hash;
  return FileLoader::openSync(book).text.hash;
}

// Peak memory of the application once the store holds the book (then a
// little later, so the reader has settled).
// A book the loader refuses (a text over 1 GiB) is said so: the application
// is still started with it, and its memory while it tells the refusal is
// given with refused=1 and the loader's message.
int appMemory(const QString &binary, const QString &book) {
  QString hash, refusal;
  try {
    hash = bookHashOf(book);
  } catch (const std::exception &e) {
    refusal = errorText(e);
  }
  if (!refusal.isEmpty())
    std::printf("job=app-memory refused=1 file_kb=%lld reason=\"%s\"\n", QFileInfo(book).size() / 1024,
                refusal.toUtf8().constData());
  const std::unique_ptr<StartedApp> app = startWithBook(binary, book, hash);
  if (!app)
    return 1;
  const pid_t pid = pid_t(app->process->processId());
  // Settled: the reader shown and what follows its first frame done
  // (PARVEL_BENCH_SETTLE_MS, 1500 unless set; 4000 with the probe).
  const int settle = qEnvironmentVariableIntValue("PARVEL_BENCH_SETTLE_MS");
  // The private anonymous memory sampled every 2 ms meanwhile: its peak is
  // what the application itself holds, without the shared libraries' pages.
  QDeadlineTimer settled(settle > 0 ? settle : app->stallLog.isEmpty() ? 1500 : 4000);
  while (!settled.hasExpired()) {
    app->anonPeakKb = std::max(app->anonPeakKb, statusKb("RssAnon", pid));
    QThread::msleep(2);
  }
  const long hwm = statusKb("VmHWM", pid);
  const long rss = statusKb("VmRSS", pid);
  const double settledCpuMs = cpuMsOf(pid);
  ::kill(pid, SIGTERM);
  app->process->waitForFinished(60'000);
  const qint64 fileBytes = QFileInfo(book).size();
  std::printf(
      "job=app-memory%s stored=%d stored_ms=%lld stored_cpu_ms=%.0f settled_cpu_ms=%.0f app_peak_kb=%ld "
      "app_rss_kb=%ld file_kb=%lld ratio=%.2f anon_peak_kb=%ld anon_ratio=%.2f\n",
      refusal.isEmpty() ? "" : " refused=1", app->stored ? 1 : 0, app->storedMs, app->cpuMs, settledCpuMs,
      hwm, rss, fileBytes / 1024, double(hwm) * 1024.0 / double(fileBytes), app->anonPeakKb,
      double(app->anonPeakKb) * 1024.0 / double(fileBytes));
  // Qt's painter complaints: each is a paint that went wrong.
  int painterWarnings = 0;
  QFile err(app->errors);
  if (err.open(QIODevice::ReadOnly))
    painterWarnings = int(err.readAll().count("QPainter::"));
  std::printf("settle_cpu_ms=%.0f qt_painter_warnings=%d\n", settledCpuMs - app->cpuMs, painterWarnings);
  showErrors(*app);
  if (!app->stallLog.isEmpty()) {
    QFile log(app->stallLog);
    if (log.open(QIODevice::ReadOnly))
      std::printf("%s", log.readAll().constData());
    else
      std::printf("no stall log: the probe did not load\n");
  }
  // Refused: right when the application did not store it either.
  return (refusal.isEmpty() ? app->stored : !app->stored) ? 0 : 1;
}

// Wake-ups (voluntary context switches: each sleep ends in one) and CPU time of one
// thread of a process, or of all its threads, from /proc.
struct ThreadUse {
  long long wakeups = 0;
  double cpuMs = 0;
};

ThreadUse threadUse(pid_t pid, pid_t tid) {
  ThreadUse u;
  const std::string base = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) // a preemption is no wake-up
      u.wakeups += std::stoll(line.substr(line.find(':') + 1));
  // Time on a CPU in nanoseconds (the scheduler's, finer than the ticks of stat).
  std::ifstream sched(base + "/schedstat");
  long long ns = 0;
  if (sched >> ns)
    u.cpuMs = double(ns) / 1e6;
  return u;
}

// Every thread's use by its id: a pool thread may end in between, so the
// wake-ups are summed over the threads alive at both readings.
std::map<pid_t, ThreadUse> threadsUse(pid_t pid) {
  std::map<pid_t, ThreadUse> all;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString &t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    all[pid_t(t.toInt())] = threadUse(pid, pid_t(t.toInt()));
  return all;
}

long long wakeupsBetween(const std::map<pid_t, ThreadUse> &a, const std::map<pid_t, ThreadUse> &b) {
  long long n = 0;
  for (const auto &[tid, u] : b)
    if (const auto it = a.find(tid); it != a.end())
      n += u.wakeups - it->second.wakeups;
    else
      n += u.wakeups; // started in between
  return n;
}

// The application with the book open and nothing happening: after its first
// page is painted and a settling time (PARVEL_BENCH_SETTLE_MS, 5000), how
// often its GUI thread and all its threads wake and how much CPU they use.
int appIdle(const QString &binary, const QString &book, int seconds) {
  const std::unique_ptr<StartedApp> app = startWithBook(binary, book, bookHashOf(book));
  if (!app || !app->stored || app->paintedMs < 0) {
    std::printf("job=app-idle failed: the book was not stored and painted\n");
    return 1;
  }
  const pid_t pid = pid_t(app->process->processId());
  const int settle = qEnvironmentVariableIntValue("PARVEL_BENCH_SETTLE_MS");
  QThread::msleep(settle > 0 ? settle : 5000);
  const ThreadUse gui0 = threadUse(pid, pid);
  const std::map<pid_t, ThreadUse> all0 = threadsUse(pid);
  const double cpu0 = cpuMsOf(pid); // every thread's, ended ones too
  QElapsedTimer t;
  t.start();
  QThread::sleep(seconds);
  const ThreadUse gui1 = threadUse(pid, pid);
  const std::map<pid_t, ThreadUse> all1 = threadsUse(pid);
  const double cpu1 = cpuMsOf(pid);
  const double s = double(t.nsecsElapsed()) / 1e9;
  const bool running = app->process->state() == QProcess::Running;
  std::printf("job=app-idle seconds=%.1f gui_wakeups_per_s=%.2f gui_cpu_ms=%.1f gui_core_pct=%.4f "
              "all_wakeups_per_s=%.2f all_cpu_ms=%.1f all_core_pct=%.4f running=%d\n",
              s, double(gui1.wakeups - gui0.wakeups) / s, gui1.cpuMs - gui0.cpuMs,
              (gui1.cpuMs - gui0.cpuMs) / (s * 10.0), double(wakeupsBetween(all0, all1)) / s, cpu1 - cpu0,
              (cpu1 - cpu0) / (s * 10.0), running ? 1 : 0);
  return running ? 0 : 1;
}

// The application from its start until the store holds the book, wall and
// its own CPU time.
int appStored(const QString &binary, const QString &book) {
  const std::unique_ptr<StartedApp> app = startWithBook(binary, book, bookHashOf(book));
  if (!app)
    return 1;
  std::printf(
      "job=app-stored stored=%d stored_ms=%lld cpu_ms=%.0f exposed_ms=%lld frame_ms=%lld painted_ms=%lld "
      "painted_cpu_ms=%.0f hash=%s\n",
      app->stored ? 1 : 0, app->storedMs, app->cpuMs, app->exposedMs, app->framePaintedMs, app->paintedMs,
      app->paintedCpuMs, qPrintable(app->hash));
  showErrors(*app);
  return app->stored ? 0 : 1;
}

// An EPUB opened as text as the reader opens it, then its record and
// chapter rows stored as the open does, in a fresh store.
QString epubStored(const QString &path, const QString &support) {
  const EpubOpenResult r = openEpubSync(path);
  LocalStore store;
  store.init(support);
  store.putBook(r.toBook());
  ChapterList chapters;
  for (const ChapterMark &c : r.text.index.chapters)
    chapters.append(ChapterEntry{c.offset, c.title});
  store.putBookChapters(r.text.hash, chapters);
  return QStringLiteral("chars=%1 chapters=%2 stored=%3")
      .arg(r.text.text.size())
      .arg(chapters.size())
      .arg(store.bookChapters(r.text.hash).size());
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
  if (job == "make-one-line")
    return makeOneLine(arg(2), arg(3));
  if (job == "make-pdf")
    return makePdf(argc, argv, arg(2), arg(3).toInt());
  if (job == "make-tree")
    return makeTree(arg(2), arg(3).toInt(), arg(4).toInt());
  if (job == "make-zip")
    return makeZip(arg(2), arg(3), arg(4).toLongLong());
  if (job == "make-pages")
    return makePages(argc, argv, arg(2), arg(3).toInt());
  if (job == "make-epub")
    return makeEpub(arg(2), arg(3).toInt());

#endif

  QCoreApplication app(argc, argv);
  setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE));
#ifndef PARVEL_COLD_CORE
  if (job == "app-memory")
    return appMemory(arg(2), arg(3));
  if (job == "app-idle")
    return appIdle(arg(2), arg(3), argc > 4 ? std::max(1, arg(4).toInt()) : 60);
  if (job == "app-stored")
    return appStored(arg(2), arg(3));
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
      // The text's bytes but its white space: what pdftotext's text has too,
      // whatever the line and page breaks.
      qint64 textBytes = 0;
      for (const char c : r.text.text.toUtf8())
        textBytes += std::strchr(" \t\n\v\f\r", c) == nullptr || c == 0;
      what = QStringLiteral("chars=%1 chapters=%2 hash=%3 text_bytes=%4")
                 .arg(r.text.text.size())
                 .arg(r.text.index.chapters.size())
                 .arg(r.text.hash)
                 .arg(textBytes);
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
    } else if (job == "epub") {
      what = epubStored(arg(2), arg(3));
    } else if (job == "search") {
      // The text in memory as the reader holds it; only the search is timed,
      // with the CPU of every thread it ran on.
      const OpenResult r = FileLoader::openSync(arg(2));
      const QString word = arg(3);
      rusage before{}, after{};
      ::getrusage(RUSAGE_SELF, &before);
      clock.restart();
      const SearchResult found = searchText(r.text.text, word, false);
      ::getrusage(RUSAGE_SELF, &after);
      const auto us = [](const timeval &t) { return qint64(t.tv_sec) * 1'000'000 + t.tv_usec; };
      const qint64 cpuUs =
          us(after.ru_utime) - us(before.ru_utime) + us(after.ru_stime) - us(before.ru_stime);
      what =
          QStringLiteral("matches=%1 search_cpu_ms=%2").arg(found.matches.size()).arg(double(cpuUs) / 1000.0);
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
