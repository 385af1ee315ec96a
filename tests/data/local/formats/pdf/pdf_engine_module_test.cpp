// Poppler lives in a module loaded on the first PDF; a module that cannot be
// loaded fails the open with one clear line and a log entry, and the next
// open with the module back works again.

#include "core/i18n/lang_guard.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "data/local/formats/pdf/pdf_engine_module.h"
#include "data/local/formats/pdf/pdf_page_source.h"
#include "data/local/formats/pdf/pdf_render_worker.h"
#include "data/local/formats/pdf/pdf_text_loader.h"
#include "support/page_fixtures.h"
#include "support/pdf_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUnhandledException>

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <functional>

using namespace parvel;
using namespace parvel::test;

namespace {

// Returns what was appended to the log after byte offset start, or nothing when the log cannot be
// opened or the seek fails.
QByteArray logSince(qint64 start) {
  QFile f(appLogPath());
  if (!f.open(QIODevice::ReadOnly) || !f.seek(start))
    return {};
  return f.readAll();
}

// The libraries a 64-bit shared object names as needed (DT_NEEDED).
QStringList neededLibraries(const QString &file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly))
    return {};
  const QByteArray b = f.readAll();
  // Tells whether size bytes at offset lie inside the file. Subtracting instead of adding the two
  // avoids overflow: in a file of 100 bytes, offset 40 allows a size of up to 60.
  auto at = [&b](quint64 offset, quint64 size) {
    return offset <= quint64(b.size()) && size <= b.size() - offset;
  };
  Elf64_Ehdr eh;
  if (!at(0, sizeof eh))
    return {};
  // Headers are copied out, since the bytes in the buffer need not be aligned for the ELF structs.
  std::memcpy(&eh, b.constData(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
    return {};
  QStringList out;
  for (int i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr dyn, strs;
    if (!at(eh.e_shoff + quint64(i) * sizeof dyn, sizeof dyn))
      return {};
    std::memcpy(&dyn, b.constData() + eh.e_shoff + quint64(i) * sizeof dyn, sizeof dyn);
    // For a dynamic section, sh_link is the index of the section that holds its strings.
    if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum || !at(dyn.sh_offset, dyn.sh_size))
      continue;
    std::memcpy(&strs, b.constData() + eh.e_shoff + quint64(dyn.sh_link) * sizeof strs, sizeof strs);
    if (!at(strs.sh_offset, strs.sh_size))
      return {};
    // Walks whole records only: with 16-byte entries, a section of 40 bytes gives two and the last
    // 8 bytes are ignored.
    for (quint64 k = 0; k + sizeof(Elf64_Dyn) <= dyn.sh_size; k += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, b.constData() + dyn.sh_offset + k, sizeof d);
      // The value of a DT_NEEDED entry is an offset into the string table, where the library name
      // ends at a zero byte.
      if (d.d_tag == DT_NEEDED && d.d_un.d_val < strs.sh_size)
        out << QString::fromLatin1(b.constData() + strs.sh_offset + d.d_un.d_val);
    }
  }
  return out;
}

// Puts the built module back when the test ends, also when an ASSERT returns early, because the
// setting outlives the test and later ones would find the wrong file.
struct ModuleFileGuard {
  ~ModuleFileGuard() { setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE)); }
};

} // namespace

TEST(PdfEngineModule, AModuleThatCannotBeLoadedFailsEveryOpenWithOneLine) {
  LangGuard en(AppLang::en);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString book = dir.filePath(QStringLiteral("book.pdf"));
  ASSERT_TRUE(fixture::PdfBuilder().linesPage({"A page of text that is long enough to read."}).writeTo(book));
  const QString notALibrary = dir.filePath(QStringLiteral("libparvel_pdf.so"));
  writeBytes(notALibrary, "not a shared object");
  // The Korean text is the lookup key; with English set by the guard above, tr() returns the
  // translation.
  const QString wanted = tr(QStringLiteral("PDF 엔진을 불러오지 못했습니다"));
  EXPECT_EQ(wanted, QStringLiteral("The PDF engine could not be loaded"));

  // Three separate ways into a PDF, each run against both bad modules below, so six failed opens
  // in turn.
  struct Open {
    const char *name;
    std::function<void()> run;
  } opens[] = {
      {"text", [&] { openPdfSync(book); }},
      {"render worker",
       [&] {
         // QFuture wraps a foreign exception in QUnhandledException. Unwrapping it lets the loop
         // below catch the same AppError as for the other two opens; without a stored exception
         // the wrapper itself is passed on.
         try {
           PdfRenderWorker::shared().open(book).waitForFinished();
         } catch (const QUnhandledException &e) {
           if (e.exception())
             std::rethrow_exception(e.exception());
           throw;
         }
       }},
      {"page source", [&] { waitTask(PdfPageSource::open(book, 800, QString(64, u'0'))); }},
  };
  struct Module {
    const char *name;
    QString file;
    const char *logged;
  } modules[] = {
      {"missing", dir.filePath(QStringLiteral("gone/libparvel_pdf.so")), ": missing"},
      {"not a library", notALibrary, "libparvel_pdf.so"},
  };
  ModuleFileGuard restore;
  for (const Module &m : modules) {
    setPdfEngineModuleFile(m.file);
    // A forced file is the only candidate, so the real module cannot be picked up instead.
    EXPECT_EQ(pdfEngineModuleCandidates(), QStringList{m.file});
    for (const Open &o : opens) {
      // The log is read from its present end, so a line left by an earlier round cannot satisfy
      // the checks. Every failed open has to log anew.
      const qint64 logStart = QFile(appLogPath()).size();
      try {
        o.run();
        ADD_FAILURE() << m.name << " / " << o.name << ": opened";
      } catch (const PdfScannedError &) {
        ADD_FAILURE() << m.name << " / " << o.name << ": taken for a scan";
      } catch (const AppError &e) {
        EXPECT_EQ(e.message(), wanted) << m.name << " / " << o.name;
      }
      const QByteArray log = logSince(logStart);
      EXPECT_TRUE(log.contains("pdf module not loaded: ")) << m.name << " / " << o.name << log.toStdString();
      EXPECT_TRUE(log.contains(m.logged)) << m.name << " / " << o.name << log.toStdString();
    }
  }

  // The module back in place: the same file opens, for text and for pages.
  setPdfEngineModuleFile(QStringLiteral(PARVEL_PDF_MODULE));
  // Runs in the same process after the failures, so a failed load must not stick.
  EXPECT_EQ(openPdfSync(book).text.text, QStringLiteral("A page of text that is long enough to read."));
  std::unique_ptr<PdfPageSource> pages = waitTask(PdfPageSource::open(book, 800, QString(64, u'0')));
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->count(), 1);
  EXPECT_FALSE(waitTask(pages->page(0)).isEmpty());
}

// Without a forced file the module is looked for beside the program, then in
// the installed layout.
TEST(PdfEngineModule, IsLookedForBesideTheProgramThenUnderLibParvel) {
  ModuleFileGuard restore;
  setPdfEngineModuleFile(QString());
  const QString bin = QCoreApplication::applicationDirPath();
  // The order is the search order. A program in /opt/x/bin would look for
  // /opt/x/bin/libparvel_pdf.so first and then /opt/x/lib/parvel/libparvel_pdf.so.
  EXPECT_EQ(pdfEngineModuleCandidates(),
            (QStringList{bin + QStringLiteral("/libparvel_pdf.so"),
                         QDir::cleanPath(bin + QStringLiteral("/../lib/parvel/libparvel_pdf.so"))}));
}

// A process that only reads a PDF's text loads Poppler for it, not QtGui and
// the window system's libraries behind it.
TEST(PdfEngineModule, LinksPopplerAndNoGuiLibrary) {
  const QStringList needed = neededLibraries(QStringLiteral(PARVEL_PDF_MODULE));
  // A file that cannot be parsed gives an empty list. any_of is false for that, so the test fails
  // here, whereas the loop below would pass with nothing to check.
  EXPECT_TRUE(std::any_of(needed.begin(), needed.end(), [](const QString &n) {
    return n.startsWith(QLatin1String("libpoppler.so"));
  })) << needed.join(u' ').toStdString();
  // The list holds the module's direct dependencies, not those that its libraries bring in.
  for (const QString &n : needed)
    EXPECT_FALSE(n.startsWith(QLatin1String("libQt6Gui")) || n.startsWith(QLatin1String("libQt6Widgets")))
        << n.toStdString();
}
