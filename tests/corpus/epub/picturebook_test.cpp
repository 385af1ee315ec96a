// A picture book made by other tools (Ghostscript, Info-ZIP) from a document
// Debian ships, compared with a reference read out of it by libxml2: the
// pictures its pages show and its contents, in the text view and in the web
// layout.

#include "data/local/formats/epub/epub_extract.h"
#include "data/local/formats/epub/epub_loader.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// The book and its reference are found beside this source file, through the path the compiler
// recorded, so the source tree must still be there when the test runs.
QString here() {
  return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath();
}

struct Reference {
  struct Page {
    QString entry;
    QSize size;
  };
  QList<Page> pages;
  QList<QPair<QString, int>> contents; // label, spine place
};

// Reads tab-separated rows: "page" rows have four cells, with the entry third and the size as WxH
// last; "entry" rows have three, the spine place and then the label. Rows of another shape are
// skipped silently, so callers must check the counts.
Reference readReference() {
  Reference r;
  QFile f(here() + QStringLiteral("/picturebook.reference.tsv"));
  // ASSERT_TRUE cannot be used in a function that returns a value, so a missing file ends in empty
  // lists here.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  for (const QByteArray &line : f.readAll().split('\n')) {
    const QList<QByteArray> cells = line.split('\t');
    if (cells.size() == 4 && cells[0] == "page") {
      const QList<QByteArray> wh = cells[3].split('x');
      r.pages.append({QString::fromUtf8(cells[2]), QSize(wh.value(0).toInt(), wh.value(1).toInt())});
    } else if (cells.size() == 3 && cells[0] == "entry") {
      r.contents.append({QString::fromUtf8(cells[2]), cells[1].toInt()});
    }
  }
  return r;
}

const QString kHash = QString(64, u'c');

} // namespace

TEST(CorpusPictureBook, TheTextViewShowsThePicturesAndContentsOfTheReference) {
  const Reference ref = readReference();
  // Without these counts an empty reference would let the loops below pass without comparing
  // anything.
  ASSERT_EQ(ref.pages.size(), 6);
  ASSERT_EQ(ref.contents.size(), 6);
  const QString path = here() + QStringLiteral("/picturebook.epub");
  const EpubOpenResult r = openEpubSync(path);
  EXPECT_TRUE(r.picturesOnly);
  EXPECT_FALSE(r.text.text.contains(QStringLiteral("Description")));
  ASSERT_EQ(r.images.size(), ref.pages.size());
  for (qsizetype i = 0; i < ref.pages.size(); ++i) {
    EXPECT_EQ(r.images[i].entry, ref.pages[i].entry) << i;
    // Picture i stands on line i of the text, which is why a chapter's line can be compared with a
    // spine place further down.
    EXPECT_EQ(r.text.index.lineForOffset(r.images[i].offset), i) << i;
    const QImage picture = QImage::fromData(extractEpubImage(path, r.images[i].entry));
    EXPECT_EQ(picture.size(), ref.pages[i].size) << i;
  }
  ASSERT_EQ(r.text.index.chapters.size(), ref.contents.size());
  for (qsizetype i = 0; i < ref.contents.size(); ++i) {
    EXPECT_EQ(r.text.index.chapters[i].title, ref.contents[i].first) << i;
    EXPECT_EQ(r.text.index.chapters[i].line, ref.contents[i].second) << i;
  }
}

TEST(CorpusPictureBook, TheWebLayoutShowsThePicturesAndContentsOfTheReference) {
  const Reference ref = readReference();
  QTemporaryDir cache;
  const ExtractedEpub r = extractEpubSync(here() + QStringLiteral("/picturebook.epub"), cache.path(), kHash);
  ASSERT_EQ(r.spineFiles.size(), ref.pages.size());
  for (qsizetype i = 0; i < ref.pages.size(); ++i) {
    QFile page(r.spineFiles[i]);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << r.spineFiles[i].toStdString();
    // Entries are named from the archive's root, while the page lies one folder below it, so its
    // src climbs one level first.
    EXPECT_TRUE(page.readAll().contains("src=\"../" + ref.pages[i].entry.toUtf8() + "\"")) << i;
  }
  ASSERT_EQ(r.toc.size(), ref.contents.size());
  for (qsizetype i = 0; i < ref.contents.size(); ++i) {
    EXPECT_EQ(r.toc[i].label, ref.contents[i].first) << i;
    EXPECT_EQ(r.toc[i].spine, ref.contents[i].second) << i;
  }
}
