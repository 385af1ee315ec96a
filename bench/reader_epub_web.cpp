// The EPUB web view on a 48 MB book: the first open (unpacking and the first
// document shown with its page script) and a re-open (the unpacked folder
// reused), against `unzip -o` of the same file in the same run. A small
// program, not a Google Benchmark: each figure is a whole open, repeated and
// interleaved with the peer, medians printed with their ratios.
#include "application/providers/app_providers.h"
#include "data/local/formats/epub/epub_extract.h"
#include "data/local/store/local_store.h"
#include "data/sync/sync_service.h"
#include "presentation/epub_web/epub_web_screen.h"
#include "presentation/epub_web/web_view_module.h"
#include "support/bench_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace parvel;

namespace {

using bench::median;

// Builds one large book in a temporary folder, then times unpacking it with the unzip program,
// unpacking it with the application's own extraction, and opening it on screen with and without
// the unpacked folder in place. Each timing helper clears its old output before its clock starts,
// so deletion is never counted. The extraction and the opens share one cache folder and one hash,
// which is what lets a re-open find the files of the open before it.
constexpr int kRuns = 5;
const QString kHash = QString(64, u'a');

// 120 chapters of prose (deflated) and stored, incompressible images: 48 MB.
void makeEpub(const QString &path) {
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z)
    qFatal("zip_open failed");
  // zip_source_buffer is given 0 for its free flag, so libzip neither copies nor frees the data:
  // it must stay alive until zip_close has read it. The reserve covers the 243 entries added
  // below.
  std::vector<QByteArray> keep;
  keep.reserve(1024);
  auto add = [&](const QByteArray &name, QByteArray data, bool deflate) {
    keep.push_back(std::move(data));
    zip_source_t *src = zip_source_buffer(z, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
    const zip_int64_t i = zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8);
    // Level 1 is the fastest deflate setting, which keeps building the book short.
    zip_set_file_compression(z, zip_uint64_t(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 1);
  };
  // The EPUB container format wants this entry first in the archive and uncompressed.
  add("mimetype", "application/epub+zip", false);
  add("META-INF/container.xml",
      "<?xml version=\"1.0\"?><container version=\"1.0\" "
      "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
      "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>",
      true);
  QByteArray manifest, spine;
  // A fixed seed gives the same image bytes on every run of the program.
  QRandomGenerator rng(20261216);
  for (int c = 1; c <= 120; ++c) {
    QByteArray doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        "<head><title>c</title></head><body><h1>" +
        QByteArray::number(c) + "</h1>";
    doc += "<img src=\"img/i" + QByteArray::number(c) + ".jpg\"/>";
    for (int p = 0; p < 300; ++p)
      doc += "<p>하늘은 맑고 바람이 분다 그리고 우리는 길 위에서 오래 기다렸다 " + QByteArray::number(p) +
             "</p>\n";
    doc += "</body></html>";
    // 307200 bytes, filled completely as 76800 random 32-bit values, so leaving them uninitialized
    // first is fine. The 120 images come to about 36.9 MB.
    QByteArray img(300 * 1024, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32 *>(img.data()), img.size() / 4);
    const QByteArray n = QByteArray::number(c);
    add("OEBPS/c" + n + ".xhtml", doc, true);
    add("OEBPS/img/i" + n + ".jpg", img, false);
    manifest += "<item id=\"c" + n + "\" href=\"c" + n +
                ".xhtml\" media-type=\"application/xhtml+xml\"/>"
                "<item id=\"i" +
                n + "\" href=\"img/i" + n + ".jpg\" media-type=\"image/jpeg\"/>";
    spine += "<itemref idref=\"c" + n + "\"/>";
  }
  // Added last because the loop above gathers the manifest and the spine.
  add("OEBPS/content.opf",
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata/>"
      "<manifest>" +
          manifest + "</manifest><spine>" + spine + "</spine></package>",
      true);
  // The entries are read, compressed and written here, while keep is still in scope.
  if (zip_close(z) != 0)
    qFatal("zip_close failed");
}

double unzipMs(const QString &epub, const QString &into) {
  QDir(into).removeRecursively();
  QElapsedTimer t;
  t.start();
  QProcess p;
  p.start(QStringLiteral("unzip"),
          {QStringLiteral("-o"), QStringLiteral("-q"), epub, QStringLiteral("-d"), into});
  // No time limit: the clock covers the process from its start to its exit.
  p.waitForFinished(-1);
  return double(t.nsecsElapsed()) / 1e6;
}

double extractMs(const QString &epub, const QString &cache) {
  // Without this the extraction could find the folder already unpacked and have nothing to do.
  QDir(cache + QStringLiteral("/epub")).removeRecursively();
  QElapsedTimer t;
  t.start();
  extractEpubSync(epub, cache, kHash);
  return double(t.nsecsElapsed()) / 1e6;
}

// Extraction (none when already unpacked) and the web view until its first
// document has its page script.
double openMs(ProviderContainer &providers, const QString &epub, const QString &cache, bool fresh) {
  if (fresh)
    QDir(cache + QStringLiteral("/epub")).removeRecursively();
  QElapsedTimer t;
  t.start();
  ExtractedEpub extracted = extractEpubSync(epub, cache, kHash);
  Book book;
  book.hash = kHash;
  book.title = QStringLiteral("bench");
  auto *screen = new EpubWebScreen(providers, book, std::move(extracted));
  screen->resize(800, 1000);
  screen->show();
  QEventLoop loop;
  // Connected after show(), so the wait counts on documentReady arriving from a later event, once
  // the loop runs.
  QObject::connect(screen, &EpubWebScreen::documentReady, &loop, &QEventLoop::quit);
  // Gives up after two minutes. Both ways out quit the same loop, so the injections() check below
  // tells a shown document from a timeout.
  QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
  loop.exec();
  // Read before the screen is deleted, so its teardown isn't part of the figure.
  const double ms = double(t.nsecsElapsed()) / 1e6;
  if (screen->injections() == 0)
    qFatal("the web view never showed its first document");
  delete screen;
  return ms;
}

} // namespace

int main(int argc, char **argv) {
  // Qt WebEngine needs shared OpenGL contexts, and the attribute has to be set before the
  // application object exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  setWebViewModuleFile(QStringLiteral(PARVEL_WEBVIEW_MODULE));
  QTemporaryDir dir;
  const QString epub = dir.filePath(QStringLiteral("big.epub"));
  makeEpub(epub);
  std::printf("EPUB: %.1f MB\n", double(QFile(epub).size()) / 1e6);

  // Declared before the container that holds its address, so it is destroyed after it. Its files
  // lie in the temporary folder and go with it.
  LocalStore store;
  store.init(dir.filePath(QStringLiteral("support")));
  // The null pointer runs the screen with no sync service.
  ProviderContainer providers({localStoreProvider.overrideWithValue(&store),
                               syncServiceProvider.overrideWithValue(std::shared_ptr<SyncService>())});
  const QString cache = store.cacheDir();

  std::vector<double> unzip, extract, first, again;
  openMs(providers, epub, cache, true); // the web engine's own start, not counted
  for (int i = 0; i < kRuns; ++i) {
    unzip.push_back(unzipMs(epub, dir.filePath(QStringLiteral("unzipped"))));
    extract.push_back(extractMs(epub, cache));
    first.push_back(openMs(providers, epub, cache, true));
    // Must follow the fresh open directly: it reuses the folder which that one unpacked.
    again.push_back(openMs(providers, epub, cache, false));
  }
  // The other medians are divided by this one: with unzip at 400 ms, an extraction of 460 ms
  // prints as 1.15x, within the target.
  const double u = median(unzip);
  std::printf("unzip -o:                 %8.1f ms\n", u);
  std::printf("extraction:               %8.1f ms  (%.2fx unzip; target <= 1.2x)\n", median(extract),
              median(extract) / u);
  std::printf("first open to first page: %8.1f ms  (%.2fx unzip)\n", median(first), median(first) / u);
  std::printf("re-open to first page:    %8.1f ms  (target < 500 ms)\n", median(again));
  return 0;
}
