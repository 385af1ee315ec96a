#include "core/archive/page_list.h"
#include "core/archive/zip_reader.h"
#include "data/local/formats/book_identity.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "data/local/formats/text/file_loader.h"
#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

class Identity : public ::testing::Test {
protected:
  QString write(const QString &name, const QByteArray &bytes) const {
    const QString p = dir_.filePath(name);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }
  static std::optional<QString> hashOf(const QString &path) { return test::wait(bookHashForPath(path)); }

  QTemporaryDir dir_;
};

} // namespace

TEST_F(Identity, EachKindByItsOwnRule) {
  // An image folder: its pages and their sizes.
  write(QStringLiteral("comic/01.png"), "png one");
  write(QStringLiteral("comic/sub/02.JPG"), "jpeg two!");
  write(QStringLiteral("comic/notes.txt"), "not a page");
  EXPECT_EQ(hashOf(dir_.filePath(QStringLiteral("comic"))),
            folderContentHash({{QStringLiteral("01.png"), 7}, {QStringLiteral("sub/02.JPG"), 9}}));

  // An archive, whatever the letter case of its extension.
  const QString cbz = dir_.filePath(QStringLiteral("Book.CBZ"));
  ASSERT_TRUE(fixture::ZipBuilder().stored("p1.png", "1").stored("p2.png", "22").writeTo(cbz));
  EXPECT_EQ(hashOf(cbz), archiveContentHash(ZipIndex::readSync(cbz).entries));

  // A PDF by its bytes alone: a damaged one still has its file hash.
  const QByteArray junk = "%PDF-1.4 this file is cut short";
  EXPECT_EQ(hashOf(write(QStringLiteral("broken.Pdf"), junk)),
            QString::fromLatin1(QCryptographicHash::hash(junk, QCryptographicHash::Sha256).toHex()));

  // An EPUB by its text; a text file by its text in the detected encoding.
  const QString epub = dir_.filePath(QStringLiteral("b.epub"));
  ASSERT_TRUE(fixture::EpubBuilder()
                  .chapter("c.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p>words</p>")))
                  .writeTo(epub));
  EXPECT_EQ(hashOf(epub), openEpubSync(epub).text.hash);
  const QString txt = write(QStringLiteral("notes.log"), QByteArray::fromHex("b0a1b3aab4d90a").repeated(50));
  EXPECT_EQ(hashOf(txt), FileLoader::openSync(txt).text.hash);
  EXPECT_EQ(hashOf(txt), contentHash(FileLoader::openSync(txt, QStringLiteral("cp949")).text.text));
}

TEST_F(Identity, AnyFailureGivesNone) {
  EXPECT_EQ(hashOf(dir_.filePath(QStringLiteral("missing.txt"))), std::nullopt);
  EXPECT_EQ(hashOf(dir_.filePath(QStringLiteral("missing.pdf"))), std::nullopt);
  QDir().mkpath(dir_.filePath(QStringLiteral("empty")));
  EXPECT_EQ(hashOf(dir_.filePath(QStringLiteral("empty"))), std::nullopt);
  EXPECT_EQ(hashOf(write(QStringLiteral("fake.zip"), "not a zip")), std::nullopt);
  // An EPUB with nothing to show as text has no identity here, although the
  // open routine keeps it under its file hash.
  const QString nothing = dir_.filePath(QStringLiteral("nothing.epub"));
  ASSERT_TRUE(fixture::EpubBuilder()
                  .chapter("c.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<p> </p>")))
                  .writeTo(nothing));
  EXPECT_EQ(hashOf(nothing), std::nullopt);
}

TEST_F(Identity, AnEpubOfPicturesOnlyIsItsFile) {
  // As the open routine keeps it, in either view.
  const QString imagesOnly = dir_.filePath(QStringLiteral("pictures.epub"));
  ASSERT_TRUE(fixture::EpubBuilder()
                  .chapter("c.xhtml", fixture::EpubBuilder::xhtml(QStringLiteral("<img src=\"a.png\"/>")))
                  .resource("a.png", "png", "image/png")
                  .writeTo(imagesOnly));
  EXPECT_EQ(hashOf(imagesOnly), fileSha256Hex(imagesOnly));
}
