// Books made by other programs from real documents (tests/corpus, where
// SOURCES.md tells their makers), opened the way the application opens a
// book, and compared with what other tools read in them: iconv's decoding,
// the words and pages of poppler's pdftotext and pdfinfo, and the text,
// contents and pictures of each EPUB read by Python's own parsers.

#include "application/library/open_fixture.h"

#include "application/async/spawn.h"
#include "data/local/formats/images/image_page_source.h"
#include "data/local/formats/pdf/pdf_file_hash.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace parvel::testing {
namespace {

using namespace std::chrono_literals;

QString corpusPath(const QString &name) {
  return QDir::cleanPath(qEnvironmentVariable("PARVEL_TEST_DATA") + QStringLiteral("/../corpus/") + name);
}

QByteArray corpusBytes(const QString &name) {
  QFile f(corpusPath(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return f.readAll();
}

QString corpusText(const QString &name) {
  return QString::fromUtf8(corpusBytes(name));
}

// Words as the references' makers part them: by white space of any kind.
QStringList wordsOf(const QString &text) {
  QStringList words;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool space = i == text.size() || text[i].isSpace();
    if (space && start >= 0) {
      words.append(text.mid(start, i - start));
      start = -1;
    } else if (!space && start < 0) {
      start = i;
    }
  }
  return words;
}

// The same words in the same order; else where they first part, with the
// words around that place on both sides.
::testing::AssertionResult sameWords(const QStringList &read, const QStringList &reference) {
  const qsizetype n = std::min(read.size(), reference.size());
  qsizetype at = 0;
  while (at < n && read[at] == reference[at])
    ++at;
  if (at == n && read.size() == reference.size())
    return ::testing::AssertionSuccess();
  const qsizetype from = std::max<qsizetype>(0, at - 8);
  return ::testing::AssertionFailure()
         << "the words part at word " << at << " of " << reference.size() << " (read " << read.size()
         << ")\n  read:      " << read.mid(from, 16).join(u' ').toStdString()
         << "\n  reference: " << reference.mid(from, 16).join(u' ').toStdString();
}

QStringList referenceLines(const QString &name) {
  QStringList lines = corpusText(name).split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty())
    lines.removeLast();
  return lines;
}

class CorpusTest : public OpenBookTest {
protected:
  // A copy in the test's folder: the open writes nothing beside the corpus.
  QString copied(const QString &name) {
    const QString to = dir.filePath(QFileInfo(name).fileName());
    QFile::remove(to);
    EXPECT_TRUE(QFile::copy(corpusPath(name), to)) << name.toStdString();
    return to;
  }
};

// Texts made by iconv from translated manual pages: the reader's text is
// iconv's own decoding of the file, in the encoding it was written in, and
// that is the encoding detected.
TEST_F(CorpusTest, TextsInLegacyCodePagesAndUtf16ReadAsIconvDecodesThem) {
  const struct {
    const char *file;
    const char *encoding;
  } cases[] = {
      {"text/whatis.ko.cp949.txt", "cp949"},      {"text/ls.zh_CN.gbk.txt", "gbk"},
      {"text/chmod.zh_TW.big5.txt", "big5"},      {"text/cat.ja.utf16-bom.txt", "utf-16le"},
      {"text/passwd.ko.utf16le.txt", "utf-16le"}, {"text/mkdir.ja.utf16be.txt", "utf-16be"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const QString file = QString::fromLatin1(c.file);
    const QString encoding = QString::fromLatin1(c.encoding);
    screens = fresh();
    // Where the detection is unsure, the reader takes the encoding it
    // offers first, which must be the right one.
    screens->encodingAnswer = encoding;
    open(copied(file));
    ASSERT_EQ(screens->pushed.size(), 1u) << screens->messages.join(u"; ").toStdString();
    ASSERT_TRUE(top().text.has_value());
    const OpenedText &text = top().text->text;
    EXPECT_EQ(text.detection.encoding, encoding);
    EXPECT_EQ(text.encoding, encoding);
    EXPECT_EQ(top().book.encoding, encoding);
    EXPECT_EQ(text.text, corpusText(file + QStringLiteral(".iconv.txt")));
    EXPECT_TRUE(screens->binaryAsked.isEmpty());
    ASSERT_TRUE(store.book(top().book.hash).has_value());
    EXPECT_EQ(store.book(top().book.hash)->encoding, encoding);
    screens->closeTop();
  }
}

struct NavEntry {
  QString label;
  int spine = -1;
  QString fragment;
};

QList<NavEntry> navReference(const QString &book) {
  QList<NavEntry> entries;
  for (const QString &line : referenceLines(book + QStringLiteral(".nav.tsv"))) {
    const QStringList cells = line.split(u'\t');
    EXPECT_EQ(cells.size(), 3) << line.toStdString();
    if (cells.size() == 3)
      entries.append({cells[0], cells[1].toInt(), cells[2]});
  }
  return entries;
}

// EPUBs made by pandoc and LibreOffice: the text view shows the words of
// the spine documents in order, their pictures where they stand and the
// book's contents; the web layout offers the same contents, each entry at
// its document, and holds every picture.
TEST_F(CorpusTest, EpubsReadWithTheirWordsContentsAndPicturesInBothViews) {
  const char *const books[] = {"epub/demo.pandoc.epub", "epub/tar.zh_TW.pandoc-epub2.epub",
                               "epub/pic.libreoffice.epub"};
  for (const char *name : books) {
    SCOPED_TRACE(name);
    const QString book = QString::fromLatin1(name);
    const QList<NavEntry> nav = navReference(book);
    const QStringList pictures = referenceLines(book + QStringLiteral(".pictures.txt"));
    ASSERT_GE(nav.size(), 2);
    const QString path = copied(book);

    screens = fresh();
    open(path);
    ASSERT_EQ(screens->pushed.size(), 1u) << screens->messages.join(u"; ").toStdString();
    ASSERT_EQ(top().screen, BookScreen::textReader);
    ASSERT_TRUE(top().text.has_value());
    const ReaderText &read = *top().text;
    EXPECT_TRUE(sameWords(wordsOf(read.text.text), wordsOf(corpusText(book + QStringLiteral(".words.txt")))));

    QStringList shownPictures;
    for (const EpubImageAnchor &a : read.images) {
      shownPictures.append(a.entry);
      // A picture stands on an empty line of its own.
      EXPECT_TRUE(a.offset == read.text.text.size() || read.text.text[a.offset] == u'\n') << a.offset;
    }
    EXPECT_EQ(shownPictures, pictures);

    // Every entry of these books leads to a place of its own, so each is a
    // chapter of the text, in the book's order.
    QStringList labels;
    for (const NavEntry &e : nav)
      labels.append(e.label);
    QStringList chapters;
    for (const ChapterMark &m : read.text.index.chapters)
      chapters.append(m.title);
    EXPECT_EQ(chapters, labels);
    QStringList stored;
    for (const ChapterEntry &c : store.bookChapters(top().book.hash))
      stored.append(c.title);
    EXPECT_EQ(stored, labels);
    const Book record = top().book;
    screens->closeTop();

    // The web layout.
    ExtractedEpub shown;
    bool done = false;
    auto webView = [&]() -> QCoro::Task<> {
      QCoro::Task<std::optional<QString>> opening =
          openEpubWebView(screens, *container, path, record, &shown);
      co_await std::move(opening);
      done = true;
    };
    spawn(webView());
    ASSERT_TRUE(test::waitUntil([&] { return screens->pushedWeb.size() == 1 || done; }, 60s));
    ASSERT_EQ(screens->pushedWeb.size(), 1u) << screens->messages.join(u"; ").toStdString();
    ASSERT_TRUE(screens->pushedWeb[0]->request.epub.has_value());
    const ExtractedEpub &layout = *screens->pushedWeb[0]->request.epub;
    ASSERT_EQ(layout.toc.size(), nav.size());
    for (qsizetype i = 0; i < nav.size(); ++i) {
      SCOPED_TRACE(nav[i].label.toStdString());
      EXPECT_EQ(layout.toc[i].label, nav[i].label);
      EXPECT_EQ(layout.toc[i].spine, nav[i].spine);
      EXPECT_EQ(layout.toc[i].fragment.value_or(QString()), nav[i].fragment);
    }
    for (const QString &picture : pictures) {
      EXPECT_TRUE(layout.files.contains(picture)) << picture.toStdString();
      EXPECT_TRUE(QFileInfo::exists(layout.folder + u'/' + picture)) << picture.toStdString();
    }
    screens->closeWeb(std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 20s));
  }
}

int pdfinfoPages(const QString &pdf) {
  const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)\\s*$"),
                                 QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = pages.match(corpusText(pdf + QStringLiteral(".pdfinfo.txt")));
  EXPECT_TRUE(m.hasMatch());
  return m.captured(1).toInt();
}

// PDFs made by LibreOffice, by groff with Ghostscript, and a scan made by
// img2pdf: as many pages as pdfinfo counts, each rendered, and as text the
// words pdftotext reads, in its order; a PDF where it reads none is offered
// as the scan it is.
TEST_F(CorpusTest, PdfsShowPdfinfosPagesAndPdftotextsWords) {
  const char *const pdfs[] = {"pdf/ls.zh_CN.libreoffice.pdf", "pdf/pic.libreoffice.pdf", "pdf/gzip.groff.pdf",
                              "pdf/gzip.scan.img2pdf.pdf"};
  for (const char *name : pdfs) {
    SCOPED_TRACE(name);
    const QString pdf = QString::fromLatin1(name);
    const int pages = pdfinfoPages(pdf);
    const QStringList words = wordsOf(corpusText(pdf + QStringLiteral(".pdftotext.txt")));
    ASSERT_GT(pages, 0);
    const QString path = copied(pdf);

    // First opened: its pages.
    screens = fresh();
    open(path);
    ASSERT_EQ(screens->pushed.size(), 1u) << screens->messages.join(u"; ").toStdString();
    ASSERT_EQ(top().screen, BookScreen::imageViewer);
    ASSERT_NE(top().pages, nullptr);
    EXPECT_EQ(top().pages->count(), pages);
    for (int i = 0; i < top().pages->count(); ++i)
      EXPECT_FALSE(test::wait(top().pages->page(i)).isEmpty()) << "page " << i;
    const QString hash = fileSha256Hex(path);
    EXPECT_EQ(top().book.hash, hash);
    screens->closeTop();

    // As text.
    screens = fresh();
    ASSERT_TRUE(store.book(hash).has_value());
    test::wait(openPdfAndRead(screens, *container, path, *store.book(hash), {.waitReaderClosed = false}));
    if (words.isEmpty()) {
      EXPECT_TRUE(screens->pushed.empty());
      ASSERT_EQ(screens->choices.size(), 1);
      EXPECT_TRUE(screens->choices[0].text.contains(QStringLiteral("(%1페이지)").arg(pages)))
          << screens->choices[0].text.toStdString();
      continue;
    }
    ASSERT_EQ(screens->pushed.size(), 1u) << screens->messages.join(u"; ").toStdString();
    ASSERT_EQ(top().screen, BookScreen::textReader);
    ASSERT_TRUE(top().text.has_value());
    EXPECT_TRUE(sameWords(wordsOf(top().text->text.text), words));
    screens->closeTop();
  }
}

} // namespace
} // namespace parvel::testing
