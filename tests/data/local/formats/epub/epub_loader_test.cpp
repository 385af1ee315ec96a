#include "core/archive/zip_reader.h"
#include "core/i18n/lang_guard.h"
#include "core/i18n/tr.h"
#include "core/text/text_index.h"
#include "core/text/text_open.h"
#include "data/local/formats/epub/epub_archive.h"
#include "data/local/formats/epub/epub_loader.h"
#include "data/local/formats/pdf/pdf_file_hash.h"
#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/file_times.h"
#include "support/picture_book.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace parvel;
using fixture::EpubBuilder;

namespace {

QString p(const QString &body) {
  return EpubBuilder::xhtml(body);
}

class EpubBooks : public ::testing::Test {
protected:
  QString write(const EpubBuilder &b, const char *name = "book.epub") const {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(b.writeTo(path));
    return path;
  }
  QString covers() const { return dir_.filePath(QStringLiteral("covers")); }

  QTemporaryDir dir_;
};

template <typename E, typename F> E failure(F &&f) {
  try {
    f();
  } catch (const E &e) {
    return e;
  } catch (const std::exception &e) {
    ADD_FAILURE() << "another failure: " << e.what();
    throw;
  }
  ADD_FAILURE() << "no failure";
  throw std::runtime_error("no failure");
}

QByteArray pixels(qsizetype n, char seed) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i)
    b[i] = char(seed + i * 7);
  return b;
}

} // namespace

TEST_F(EpubBooks, JoinsSpineDocumentsWithTheirImagesAndStyles) {
  const EpubBuilder b =
      EpubBuilder()
          .title(QStringLiteral("The Book"))
          .creator(QStringLiteral("A. Writer"))
          .chapter(
              QStringLiteral("Text/c1.xhtml"),
              p(QStringLiteral("<h1>Alpha</h1><p>one <b>two</b></p><p><img src=\"../Images/p1.jpg\"/></p>"
                               "<p>after <img src=\"../Images/gone.png\"/></p>")))
          .chapter(QStringLiteral("Text/c2.xhtml"), p(QStringLiteral("<p>Beta <i>gamma</i></p>")))
          .resource(QStringLiteral("Images/P1.JPG"), pixels(64, 1), QStringLiteral("image/jpeg"));
  const EpubOpenResult r = openEpubSync(write(b));

  // The unresolved image still stands on a line of its own.
  const QString a = QStringLiteral("Alpha\none two\n\nafter\n");
  EXPECT_EQ(r.text.text, a + QStringLiteral("\n\nBeta gamma"));
  EXPECT_EQ(r.text.encoding, QStringLiteral("epub"));
  EXPECT_EQ(r.text.detection.encoding, QStringLiteral("epub"));
  EXPECT_EQ(r.text.detection.confidence, 1.0);
  EXPECT_EQ(r.text.hash, contentHash(r.text.text));
  EXPECT_FALSE(r.text.looksBinary);
  // Looked up in any case, reported under the entry's own name; a missing image is dropped.
  EXPECT_EQ(r.images,
            (QList<EpubImageAnchor>{{a.indexOf(u"\n\nafter") + 1, QStringLiteral("OEBPS/Images/P1.JPG")}}));
  const qint64 b2 = a.size() + 2;
  EXPECT_EQ(r.styles, (QList<EpubStyleRange>{{0, 5, QStringLiteral("h1")},
                                             {10, 13, QStringLiteral("b")},
                                             {b2 + 5, b2 + 10, QStringLiteral("i")}}));

  EXPECT_EQ(r.title, QStringLiteral("The Book"));
  EXPECT_EQ(r.author, QStringLiteral("A. Writer"));
  const Book book = r.toBook();
  EXPECT_EQ(book.hash, r.text.hash);
  EXPECT_EQ(book.title, QStringLiteral("The Book"));
  EXPECT_EQ(book.encoding, QStringLiteral("epub"));
  EXPECT_EQ(book.type, BookKind::epub);
  EXPECT_EQ(book.author, QStringLiteral("A. Writer"));
  EXPECT_EQ(book.charCount, r.text.text.size());
  EXPECT_FALSE(book.favorite || book.createdAt || book.storagePath || book.readingDir);
}

TEST_F(EpubBooks, IdentityIsTheTextNotThePackage) {
  const QString body = p(QStringLiteral("<p>Same words in two packages.</p>"));
  const EpubOpenResult one = openEpubSync(write(EpubBuilder().chapter("c.xhtml", body), "one.epub"));
  const EpubOpenResult two = openEpubSync(
      write(EpubBuilder().opfPath(QStringLiteral("pkg/book.opf")).title(QString()).chapter("x/y.xhtml", body),
            "two.epub"));
  EXPECT_EQ(one.text.hash, two.text.hash);
  // Without a package title the file name gives one.
  EXPECT_EQ(two.suggestedTitle(), QStringLiteral("two"));
}

TEST_F(EpubBooks, ChaptersComeFromTheTableOfContents) {
  const QString c1 = p(QStringLiteral("<p>Intro text.</p><h2 id=\"sec2\">Section two</h2><p>More.</p>"));
  const QString c2 = p(QStringLiteral("<p>Second document.</p>"));
  const QString cover = p(QStringLiteral("<div><img src=\"cover.jpg\"/></div>"));
  // EPUB 3: the navigation document.
  const EpubOpenResult r = openEpubSync(write(EpubBuilder()
                                                  .chapter("cover.xhtml", cover)
                                                  .chapter("c1.xhtml", c1)
                                                  .chapter("c2.xhtml", c2)
                                                  .nav("nav.xhtml", {{"cover.xhtml", "Cover"},
                                                                     {"c1.xhtml", "One"},
                                                                     {"c1.xhtml#sec2", "Two"},
                                                                     {"c1.xhtml#nowhere", "One again"},
                                                                     {"c2.xhtml", "Three"},
                                                                     {"#local", "Inside the table"},
                                                                     {"missing.xhtml", "Gone"}})));
  const qint64 sec2 = r.text.text.indexOf(u"Section two");
  const qint64 second = r.text.text.indexOf(u"Second document");
  ASSERT_EQ(r.text.index.chapters.size(), 3);
  EXPECT_EQ(r.text.index.chapters[0], (ChapterMark{0, 0, QStringLiteral("One")}));
  EXPECT_EQ(r.text.index.chapters[1], (ChapterMark{sec2, 1, QStringLiteral("Two")}));
  EXPECT_EQ(r.text.index.chapters[2], (ChapterMark{second, 4, QStringLiteral("Three")}));

  // EPUB 2: the NCX alone.
  const EpubOpenResult epub2 =
      openEpubSync(write(EpubBuilder()
                             .chapter("c1.xhtml", c1)
                             .chapter("c2.xhtml", c2)
                             .ncx("toc.ncx", {{"c1.xhtml#sec2", "S"}, {"c2.xhtml", "T"}}),
                         "epub2.epub"));
  EXPECT_EQ(epub2.text.index.chapters,
            (QList<ChapterMark>{{sec2, 1, QStringLiteral("S")}, {second, 4, QStringLiteral("T")}}));

  // A navigation document that lists nothing gives way to the NCX.
  const EpubOpenResult ncx =
      openEpubSync(write(EpubBuilder()
                             .chapter("c1.xhtml", c1)
                             .chapter("c2.xhtml", c2)
                             .nav("nav.xhtml", {})
                             .ncx("toc.ncx", {{"c2.xhtml", "Later"}, {"c1.xhtml", "Earlier"}}),
                         "ncx.epub"));
  EXPECT_EQ(ncx.text.index.chapters,
            (QList<ChapterMark>{{0, 0, QStringLiteral("Earlier")}, {second, 4, QStringLiteral("Later")}}));
}

TEST_F(EpubBooks, ALengthChangingNormalisationDropsOffsets) {
  // A CR at the end of a paragraph meets the paragraph's LF; normalising
  // the pair shortens the text, so the offsets no longer fit.
  const EpubOpenResult r = openEpubSync(write(
      EpubBuilder()
          .chapter("c1.xhtml", p(QStringLiteral("<p><b>bold</b> a\r</p><p><img src=\"i.png\"/></p><p>x</p>")))
          .chapter("c2.xhtml", p(QStringLiteral("<p>제2장 끝</p>")))
          .resource("i.png", pixels(10, 2), "image/png")
          .nav("nav.xhtml", {{"c1.xhtml", "A"}, {"c2.xhtml", "B"}})));
  EXPECT_FALSE(r.text.text.contains(u'\r'));
  EXPECT_TRUE(r.images.isEmpty());
  EXPECT_TRUE(r.styles.isEmpty());
  ASSERT_EQ(r.text.index.chapters.size(), 1); // detected in the text, not the table
  EXPECT_EQ(r.text.index.chapters[0].title, QStringLiteral("제2장 끝"));
}

TEST_F(EpubBooks, EncryptedContentIsRefused) {
  LangGuard ko(AppLang::ko);
  const QString body = p(QStringLiteral("<p>text</p>"));
  // An obfuscated font does not matter.
  EXPECT_NO_THROW(openEpubSync(write(EpubBuilder()
                                         .chapter("c.xhtml", body)
                                         .resource("fonts/f.otf", pixels(100, 3), "font/otf")
                                         .encrypted("OEBPS/fonts/f.otf"))));
  const auto drm = failure<EpubDrmException>([&] {
    openEpubSync(write(EpubBuilder()
                           .chapter("c.xhtml", body)
                           .chapter("Text/d.xhtml", body)
                           .encrypted("./OEBPS/Text/D.XHTML")));
  });
  EXPECT_EQ(errorText(drm), QStringLiteral("DRM 보호된 epub은 열 수 없습니다"));
  failure<EpubDrmException>(
      [&] { openEpubSync(write(EpubBuilder().chapter("c.xhtml", body).encrypted("OEBPS/content.opf"))); });
  LangGuard en(AppLang::en);
  EXPECT_EQ(EpubDrmException().message(), tr(QStringLiteral("DRM 보호된 epub은 열 수 없습니다")));
  EXPECT_NE(EpubDrmException().message(), QStringLiteral("DRM 보호된 epub은 열 수 없습니다"));
}

TEST_F(EpubBooks, FailuresFollowTheSpineOrder) {
  // Many documents, read several at a time: the failure reported is the
  // first one in reading order, as if they were read one after another.
  const QString body = p(QStringLiteral("<p>text</p>"));
  fixture::ZipFixtureEntry damaged;
  damaged.name = "OEBPS/d.xhtml";
  damaged.data = body.toUtf8();
  damaged.crc = 5;
  const QString opf = QStringLiteral("<package><manifest>%1</manifest><spine>%2</spine></package>");
  auto book = [&](const QStringList &spine) {
    QString items, refs;
    for (const QString &id : spine) {
      items +=
          QStringLiteral("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(id);
      refs += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
    }
    EpubBuilder b;
    b.packageXml(opf.arg(items, refs)).entry(damaged).encrypted("OEBPS/e.xhtml").file("OEBPS/e.xhtml", "x");
    for (int i = 0; i < 40; ++i)
      b.file(QStringLiteral("OEBPS/c%1.xhtml").arg(i), body.toUtf8());
    return b;
  };
  QStringList many;
  for (int i = 0; i < 40; ++i)
    many.append(QStringLiteral("c%1").arg(i));
  const EpubOpenResult ok = openEpubSync(write(book(many), "ok.epub"));
  EXPECT_EQ(ok.text.text.size(), 40 * 4 + 39 * 2);
  EXPECT_THROW(openEpubSync(write(book(many + QStringList{"d", "e"}), "de.epub")), FormatError);
  EXPECT_THROW(openEpubSync(write(book(many + QStringList{"e", "d"}), "ed.epub")), EpubDrmException);
  // A document listed twice is read once and appears twice.
  const EpubOpenResult twice = openEpubSync(write(book({"c1", "c2", "c1"}), "twice.epub"));
  EXPECT_EQ(twice.text.text, QStringLiteral("text\n\ntext\n\ntext"));
}

TEST_F(EpubBooks, UnflaggedUtf8EntryNamesAreFound) {
  // Converters that write UTF-8 names without the ZIP flag.
  const QString opf =
      QString::fromUtf8("<package><manifest>"
                        "<item id=\"a\" href=\"본문/제1장.xhtml\" media-type=\"application/xhtml+xml\"/>"
                        "<item id=\"b\" href=\"本文/第2章.xhtml\" media-type=\"application/xhtml+xml\"/>"
                        "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>");
  EpubBuilder b;
  b.packageXml(opf);
  for (const char *name : {"OEBPS/본문/제1장.xhtml", "OEBPS/本文/第2章.xhtml"}) {
    fixture::ZipFixtureEntry e;
    e.name = QByteArray(name);
    e.data = p(QString::fromUtf8("<p>%1</p>").arg(QString::fromUtf8(name).section(u'/', -1))).toUtf8();
    e.utf8Flag = false;
    b.entry(e);
  }
  const EpubOpenResult r = openEpubSync(write(b));
  EXPECT_EQ(r.text.text, QString::fromUtf8("제1장.xhtml\n\n第2章.xhtml"));
}

TEST_F(EpubBooks, BooksWithoutTextFailWithTheirOwnKindInEveryLanguage) {
  for (AppLang lang : {AppLang::ko, AppLang::en, AppLang::ja, AppLang::zh}) {
    LangGuard guard(lang);
    const QString noSpine = write(EpubBuilder().resource("a.png", pixels(5, 1), "image/png"), "nospine.epub");
    // Neither text nor a picture that is there.
    const QString imagesOnly =
        write(EpubBuilder()
                  .chapter("c.xhtml", p(QStringLiteral("<p> </p><img src=\"gone.png\"/>")))
                  .resource("a.png", pixels(5, 1), "image/png"),
              "images.epub");
    const QString missingDocs =
        write(EpubBuilder().packageXml(QStringLiteral("<package><manifest><item id=\"x\" href=\"x.xhtml\" "
                                                      "media-type=\"application/xhtml+xml\"/></manifest>"
                                                      "<spine><itemref idref=\"x\"/></spine></package>")),
              "missing.epub");
    EXPECT_EQ(failure<EpubNoTextError>([&] { openEpubSync(noSpine); }).message(),
              tr(QStringLiteral("epub spine 이 비어 있습니다 (본문 문서 없음)")));
    EXPECT_EQ(failure<EpubNoTextError>([&] { openEpubSync(imagesOnly); }).message(),
              tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
    EXPECT_THROW(openEpubSync(missingDocs), EpubNoTextError);
    // The other format errors are of another kind.
    try {
      openEpubSync(write(EpubBuilder().chapter("c.xhtml", p("x")).withoutContainer(), "nocontainer.epub"));
      ADD_FAILURE();
    } catch (const EpubNoTextError &) {
      ADD_FAILURE() << "a missing container is not a book without text";
    } catch (const FormatError &e) {
      EXPECT_EQ(e.message(), tr(QStringLiteral("epub 형식이 아닙니다 (META-INF/container.xml 없음)")));
    }
  }
}

TEST_F(EpubBooks, BrokenPackagesFailWithTheirMessages) {
  LangGuard ko(AppLang::ko);
  struct Case {
    const char *name;
    EpubBuilder book;
    const char *message;
  } cases[] = {
      {"no path", EpubBuilder().chapter("c.xhtml", p("x")).containerXml(QStringLiteral("<container/>")),
       "epub container.xml 에 OPF 경로가 없습니다"},
      {"no package",
       EpubBuilder()
           .chapter("c.xhtml", p("x"))
           .containerXml(QStringLiteral("<rootfile full-path=\"nope.opf\"/>")),
       "epub 내부 파일을 찾을 수 없습니다: nope.opf"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(failure<FormatError>([&] { openEpubSync(write(c.book)); }).message(),
              QString::fromUtf8(c.message))
        << c.name;
  QFile junk(dir_.filePath(QStringLiteral("junk.epub")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a zip");
  junk.close();
  EXPECT_THROW(openEpubSync(junk.fileName()), FormatError);
  EXPECT_THROW(test::wait(EpubLoader().open(dir_.filePath(QStringLiteral("missing.epub")))), AppError);
}

// Two books of one length whose words differ: written over each other in
// place with the old time kept, only an early read still has the first.
class EarlyEpubs : public EpubBooks {
protected:
  void SetUp() override {
    ASSERT_TRUE(test::drainJobs());
    path_ = write(book("old words"));
    expected_ = openEpubSync(path_);
    // Deflate may give other words another length: the first of the same.
    QString newer;
    for (const char *words : {"new words", "new wordz", "few words", "new warts", "odd words", "old wards"}) {
      newer = write(book(words), "newer.epub");
      if (QFileInfo(newer).size() == QFileInfo(path_).size())
        break;
    }
    ASSERT_EQ(QFileInfo(newer).size(), QFileInfo(path_).size());
    QFile f(newer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    newBytes_ = f.readAll();
    newText_ = openEpubSync(newer).text.text;
    ASSERT_NE(newText_, expected_.text.text);
  }

  static EpubBuilder book(const char *words) {
    return EpubBuilder()
        .title(QStringLiteral("Early"))
        .chapter("c.xhtml", p(QStringLiteral("<p>%1</p>").arg(QLatin1String(words))))
        .cover("img/cover.jpg", pixels(2000, 3));
  }

  // The early open of the book, then the new words written over it.
  void startThenReplace() {
    const timespec modified = test::modifiedOf(path_);
    EpubLoader::startEarlyOpen(path_, covers());
    ASSERT_TRUE(test::drainJobs());
    test::rewrite(path_, newBytes_);
    test::setModified(path_, modified);
  }

  QString path_;
  EpubOpenResult expected_;
  QByteArray newBytes_;
  QString newText_;
};

TEST_F(EarlyEpubs, TheOpenTakesTheEarlyOpenOfTheSameUnchangedBookOnce) {
  startThenReplace();
  const EpubOpenResult r = test::wait(EpubLoader().open(path_, covers()));
  EXPECT_EQ(r.path, expected_.path);
  EXPECT_EQ(r.title, expected_.title);
  EXPECT_EQ(r.text.text, expected_.text.text);
  EXPECT_EQ(r.text.hash, expected_.text.hash);
  EXPECT_EQ(r.text.index, expected_.text.index);
  EXPECT_TRUE(QFileInfo::exists(covers() + u'/' + expected_.text.hash + QStringLiteral(".img")));
  // Taken once: the next open reads the file.
  EXPECT_EQ(test::wait(EpubLoader().open(path_, covers())).text.text, newText_);
}

TEST_F(EarlyEpubs, AnEarlyOpenIsTakenOnlyForTheSameFileAndCoversFolderByTheNextOpen) {
  const struct {
    const char *name;
    std::function<QString()> open; // the text the open of the book gives
  } cases[] = {
      {"a later time",
       [this] {
         const timespec m = test::modifiedOf(path_);
         test::setModified(path_, {m.tv_sec + 10, m.tv_nsec});
         return test::wait(EpubLoader().open(path_, covers())).text.text;
       }},
      {"another covers folder",
       [this] {
         return test::wait(EpubLoader().open(path_, dir_.filePath(QStringLiteral("other")))).text.text;
       }},
      {"another book opened first",
       [this] {
         const QString other = write(book("other words"), "other.epub");
         (void)test::wait(EpubLoader().open(other, covers()));
         return test::wait(EpubLoader().open(path_, covers())).text.text;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    startThenReplace();
    EXPECT_EQ(c.open(), newText_);
  }
}

TEST_F(EpubBooks, SavesTheCoverOnceAndOnlyWhenSmallEnough) {
  const QString body = p(QStringLiteral("<p>covered</p>"));
  const QByteArray image = pixels(3000, 9);
  const QString path = write(EpubBuilder().chapter("c.xhtml", body).cover("img/cover.jpg", image));
  const EpubOpenResult r = test::wait(EpubLoader().open(path, covers()));
  const QString coverFile = covers() + u'/' + r.text.hash + QStringLiteral(".img");
  QFile f(coverFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), image);
  f.close();
  EXPECT_EQ(QDir(covers()).entryList(QDir::Files | QDir::Hidden),
            QStringList{r.text.hash + QStringLiteral(".img")});

  // An existing cover is never replaced.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("kept");
  f.close();
  openEpubSync(path, covers());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("kept"));
  f.close();

  // Too large, or damaged: no cover, and the book still opens.
  const QString bigDir = dir_.filePath(QStringLiteral("big"));
  openEpubSync(
      write(EpubBuilder().chapter("c.xhtml", body).cover("big.jpg", pixels(9 * 1024 * 1024, 1)), "big.epub"),
      bigDir);
  EXPECT_TRUE(QDir(bigDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
  fixture::ZipFixtureEntry broken;
  broken.name = "OEBPS/bad.jpg";
  broken.data = image;
  broken.crc = 1234;
  const QString badDir = dir_.filePath(QStringLiteral("bad"));
  EXPECT_NO_THROW(openEpubSync(
      write(EpubBuilder().chapter("c.xhtml", body).cover("bad.jpg", image).entry(broken), "bad.epub"),
      badDir));
  EXPECT_TRUE(QDir(badDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(EpubBooks, ImageCacheKeepsTwelveAndSharesLoadsInFlight) {
  EpubBuilder b;
  b.chapter("c.xhtml", p("x"));
  for (int i = 0; i < 13; ++i)
    b.resource(QStringLiteral("i%1.png").arg(i), pixels(100 + i, char(i)), "image/png");
  fixture::ZipFixtureEntry broken;
  broken.name = "OEBPS/broken.png";
  broken.data = pixels(50, 4);
  broken.crc = 77;
  b.entry(broken);
  const QString path = write(b);

  EpubImageCache cache(path);
  // Two callers while the first load runs: one extraction.
  auto first = cache.bytes(QStringLiteral("OEBPS/i0.png"));
  auto second = cache.bytes(QStringLiteral("OEBPS/i0.png"));
  EXPECT_EQ(test::wait(std::move(first)), pixels(100, 0));
  EXPECT_EQ(test::wait(std::move(second)), pixels(100, 0));
  EXPECT_EQ(cache.loadsStarted(), 1);
  for (int i = 1; i < 13; ++i)
    EXPECT_EQ(test::wait(cache.bytes(QStringLiteral("OEBPS/i%1.png").arg(i))), pixels(100 + i, char(i)));
  EXPECT_EQ(cache.loadsStarted(), 13);
  QStringList want;
  for (int i = 1; i < 13; ++i)
    want.append(QStringLiteral("OEBPS/i%1.png").arg(i));
  EXPECT_EQ(cache.cachedEntries(), want);
  // A hit moves the entry to the most recent end and starts nothing.
  test::wait(cache.bytes(QStringLiteral("OEBPS/i1.png")));
  EXPECT_EQ(cache.cachedEntries().last(), QStringLiteral("OEBPS/i1.png"));
  EXPECT_EQ(cache.loadsStarted(), 13);

  // Names match exactly; failures reach only that image, and a later call tries again.
  LangGuard ko(AppLang::ko);
  try {
    test::wait(cache.bytes(QStringLiteral("oebps/i0.png")));
    ADD_FAILURE();
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("epub 내 이미지가 없습니다: oebps/i0.png"));
  }
  EXPECT_THROW(test::wait(cache.bytes(QStringLiteral("OEBPS/broken.png"))), FormatError);
  EXPECT_THROW(test::wait(cache.bytes(QStringLiteral("OEBPS/broken.png"))), FormatError);
  EXPECT_EQ(cache.loadsStarted(), 16);
  EXPECT_FALSE(cache.cachedEntries().contains(QStringLiteral("OEBPS/broken.png")));
}

TEST_F(EpubBooks, AnImageLoadOutlivingTheCacheIsHarmless) {
  const QString path =
      write(EpubBuilder().chapter("c.xhtml", p("x")).resource("a.png", pixels(10, 1), "image/png"));
  auto cache = std::make_unique<EpubImageCache>(path);
  auto pending = cache->bytes(QStringLiteral("OEBPS/a.png"));
  cache.reset();
  EXPECT_EQ(test::wait(std::move(pending)), pixels(10, 1));
}

// ---- hostile packages ----

namespace {

// A book whose spine lists the given raw entries, each named "OEBPS/...".
EpubBuilder bookOf(const QList<fixture::ZipFixtureEntry> &docs) {
  QString items, refs;
  for (qsizetype i = 0; i < docs.size(); ++i) {
    items += QStringLiteral("<item id=\"d%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
                 .arg(i)
                 .arg(QString::fromUtf8(docs[i].name.mid(6)));
    refs += QStringLiteral("<itemref idref=\"d%1\"/>").arg(i);
  }
  EpubBuilder b;
  b.packageXml(
      QStringLiteral("<package><manifest>%1</manifest><spine>%2</spine></package>").arg(items, refs));
  for (const fixture::ZipFixtureEntry &d : docs)
    b.entry(d);
  return b;
}

// A real spine document of `mib` MiB of paragraphs, compressed to a few KiB.
fixture::ZipFixtureEntry bigDocument(const QByteArray &name, qint64 mib) {
  QByteArray chunk;
  for (int i = 0; i < 1024; ++i)
    chunk += "<p>" + QByteArray(1016, 'a') + "</p>\n"; // 1 KiB a line
  return fixture::repeatedEntry(name, "<html><body>", chunk, mib, "</body></html>");
}

// A small entry whose central record declares `declared` bytes.
fixture::ZipFixtureEntry lying(const QByteArray &name, const QByteArray &data, quint64 declared) {
  fixture::ZipFixtureEntry e;
  e.name = name;
  e.data = data;
  e.size = declared;
  return e;
}

const QByteArray kSmallDoc = EpubBuilder::xhtml(QStringLiteral("<p>text</p>")).toUtf8();
constexpr quint64 kGiBLess1 = (quint64(1) << 30) - 1;

EpubBuilder ncxBomb() {
  EpubBuilder b;
  b.packageXml(QStringLiteral(
      "<package><manifest><item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>"
      "<spine toc=\"ncx\"><itemref idref=\"c\"/></spine></package>"));
  b.file("OEBPS/c.xhtml", kSmallDoc).entry(lying("OEBPS/toc.ncx", "<ncx/>", kGiBLess1));
  return b;
}

} // namespace

TEST_F(EpubBooks, DeclaredSizesAreRefusedBeforeAnythingIsUnpacked) {
  LangGuard ko(AppLang::ko);
  const QString tooLong = QStringLiteral("텍스트가 너무 길어 열 수 없습니다");
  {
    // Two spine documents of 1 GiB - 1 each.
    UnpackBudget budget;
    const QString path = write(
        bookOf({lying("OEBPS/a.xhtml", kSmallDoc, kGiBLess1), lying("OEBPS/b.xhtml", kSmallDoc, kGiBLess1)}),
        "docs.epub");
    EXPECT_EQ(failure<FormatError>([&] { openEpubSyncWithin(path, std::nullopt, budget); }).message(),
              tooLong);
    EXPECT_EQ(budget.peak(), 0u) << "nothing was unpacked";
  }
  {
    // A spine document just above its cap.
    const QString path =
        write(bookOf({lying("OEBPS/a.xhtml", kSmallDoc, kEpubDocumentCap + 1)}), "above-cap.epub");
    EXPECT_EQ(failure<FormatError>([&] { openEpubSync(path); }).message(), tooLong);
  }
  {
    // A package document of 1 GiB.
    EpubBuilder b;
    b.containerXml(
         QStringLiteral("<container><rootfiles><rootfile full-path=\"big.opf\"/></rootfiles></container>"))
        .entry(lying("big.opf", "<package/>", quint64(1) << 30));
    const QString path = write(b, "package.epub");
    failure<ZipEntryTooLarge>([&] { openEpubSync(path); });
  }
  {
    // The container itself.
    EpubBuilder b;
    b.withoutContainer().entry(lying("META-INF/container.xml", "<container/>", kEpubMetaCap + 1));
    const QString path = write(b, "container.epub");
    failure<ZipEntryTooLarge>([&] { openEpubSync(path); });
  }
  {
    // A table of contents of 1 GiB is passed over; the text still opens.
    const EpubOpenResult r = openEpubSync(write(ncxBomb(), "ncx.epub"));
    EXPECT_EQ(r.text.text, QStringLiteral("text"));
  }
}

TEST_F(EpubBooks, TheParallelUnpackStaysWithinItsMemoryBudget) {
  LangGuard ko(AppLang::ko);
  {
    // Eight documents of 4 MiB under a budget of a little more than one:
    // never two at once, whatever the number of threads.
    QList<fixture::ZipFixtureEntry> docs;
    for (int i = 0; i < 8; ++i)
      docs.append(bigDocument("OEBPS/d" + QByteArray::number(i) + ".xhtml", 4));
    const quint64 one = docs[0].size.value() * kEpubDocumentCostPerByte;
    UnpackBudget budget(one + one / 2);
    const EpubOpenResult r = openEpubSyncWithin(write(bookOf(docs), "eight.epub"), std::nullopt, budget);
    EXPECT_EQ(r.text.text.count(QString(1016, u'a')), 8 * 4 * 1024);
    EXPECT_EQ(budget.peak(), one);
  }
  {
    // Many small documents open as before, within the same budget.
    QList<fixture::ZipFixtureEntry> docs;
    for (int i = 0; i < 24; ++i)
      docs.append(bigDocument("OEBPS/s" + QByteArray::number(i) + ".xhtml", 1));
    UnpackBudget budget;
    const EpubOpenResult r = openEpubSyncWithin(write(bookOf(docs), "small.epub"), std::nullopt, budget);
    EXPECT_EQ(r.text.text.count(QString(1016, u'a')), 24 * 1024);
    EXPECT_GE(budget.peak(), (quint64(1) << 20) * kEpubDocumentCostPerByte);
    EXPECT_LE(budget.peak(), kEpubUnpackBudget);
  }
}

TEST(UnpackBudget, AdmitsInTicketOrderAndRunsAnOversizedJobAlone) {
  UnpackBudget budget(100);
  std::vector<int> order;
  std::mutex m;
  auto job = [&](std::size_t ticket, quint64 cost) {
    budget.acquire(ticket, cost);
    {
      std::lock_guard lock(m);
      order.push_back(int(ticket));
    }
    budget.release(cost);
  };
  // Tickets handed out of order still start in order; each job fills more than
  // half the budget, so one runs at a time and the order recorded is the order
  // admitted.
  std::vector<std::thread> threads;
  for (std::size_t t : {3, 1, 4, 0, 2})
    threads.emplace_back(job, t, t == 2 ? 500 : 60);
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(budget.peak(), 500u); // alone, though above the budget
}

// ---- peak memory, measured in a child process ----

// Run by the test below in a fresh process: opens the book named by the
// environment and reports the outcome and the peak resident size.
TEST(EpubBombChild, DISABLED_OpenAndReport) {
  const QString path = qEnvironmentVariable("PARVEL_BOMB_EPUB");
  ASSERT_FALSE(path.isEmpty());
  QString outcome;
  try {
    openEpubSync(path);
    outcome = QStringLiteral("opened");
  } catch (const std::exception &) {
    outcome = QStringLiteral("refused");
  }
  QFile status(QStringLiteral("/proc/self/status"));
  ASSERT_TRUE(status.open(QIODevice::ReadOnly));
  const QByteArray text = status.readAll();
  const qsizetype at = text.indexOf("VmHWM:");
  ASSERT_GE(at, 0);
  const QByteArray kb = text.mid(at + 6, text.indexOf('\n', at) - at - 6).replace("kB", "").trimmed();
  std::printf("BOMB %s %s\n", qPrintable(outcome), kb.constData());
  std::fflush(stdout);
}

TEST_F(EpubBooks, AnyBookOfTenMegabytesOpensOrIsRefusedUnderHalfAGigabyte) {
  struct Case {
    const char *name;
    EpubBuilder book;
    const char *outcome;
  };
  QList<fixture::ZipFixtureEntry> eight, sixty;
  for (int i = 0; i < 8; ++i)
    eight.append(bigDocument("OEBPS/d" + QByteArray::number(i) + ".xhtml", 40));
  for (int i = 0; i < 60; ++i)
    sixty.append(bigDocument("OEBPS/s" + QByteArray::number(i) + ".xhtml", 1));
  const Case cases[] = {
      {"two documents declaring 1 GiB - 1",
       bookOf({lying("OEBPS/a.xhtml", kSmallDoc, kGiBLess1), lying("OEBPS/b.xhtml", kSmallDoc, kGiBLess1)}),
       "refused"},
      {"eight documents of 40 MiB", bookOf(eight), "refused"},
      {"one document just below its cap", bookOf({bigDocument("OEBPS/one.xhtml", 63)}), "opened"},
      {"sixty documents of 1 MiB", bookOf(sixty), "opened"},
      {"an NCX declaring 1 GiB - 1", ncxBomb(), "opened"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = write(c.book, "bomb.epub");
    ASSERT_LE(QFileInfo(path).size(), 10'000'000);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PARVEL_BOMB_EPUB"), path);
    // Freed memory goes back at once, so the peak is the loader's own.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:quarantine_size_mb=0"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=EpubBombChild.DISABLED_OpenAndReport"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(600'000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    static const QRegularExpression report(QStringLiteral("BOMB (\\w+) (\\d+)"));
    const QRegularExpressionMatch m = report.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString() << child.readAllStandardError().toStdString();
    EXPECT_EQ(m.captured(1), QString::fromLatin1(c.outcome));
    const qint64 peakMiB = m.captured(2).toLongLong() / 1024;
    std::printf("[ peak     ] %s: %lld MiB\n", c.name, qlonglong(peakMiB));
    EXPECT_LT(peakMiB * 1024 * 1024, 512'000'000);
  }
}

namespace {

QString img(const QString &src, const QString &id = {}) {
  return p((id.isEmpty() ? QStringLiteral("<div>") : QStringLiteral("<div id=\"%1\">").arg(id)) +
           QStringLiteral("<img src=\"%1\"/></div>").arg(src));
}

} // namespace

TEST_F(EpubBooks, PicturePagesKeepTheirPicturesAtTheirPlaceInTheSpine) {
  const QString opf = QStringLiteral(R"(<package><metadata/><manifest>
  <item id="cover" href="cover.xhtml" media-type="application/xhtml+xml"/>
  <item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
  <item id="illus" href="illus.xhtml" media-type="application/xhtml+xml"/>
  <item id="blank" href="blank.xhtml" media-type="application/xhtml+xml"/>
  <item id="c2" href="c2.xhtml" media-type="application/xhtml+xml"/>
  <item id="plate" href="img/plate.jpg" media-type="image/jpeg"/>
  <item id="back" href="back.xhtml" media-type="application/xhtml+xml"/>
  <item id="i1" href="img/cover.png" media-type="image/png"/>
  <item id="i2" href="img/fig.png" media-type="image/png"/>
  <item id="i3" href="img/back.png" media-type="image/png"/>
  <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
</manifest><spine>
  <itemref idref="cover"/><itemref idref="c1"/><itemref idref="illus"/><itemref idref="blank"/>
  <itemref idref="c2"/><itemref idref="plate"/><itemref idref="back"/>
</spine></package>)");
  const QString nav =
      p(QStringLiteral("<nav epub:type=\"toc\"><ol><li><a href=\"cover.xhtml\">Cover</a></li><li><a "
                       "href=\"c1.xhtml\">One</a></li>"
                       "<li><a href=\"illus.xhtml#fig\">Figure</a></li><li><a href=\"c2.xhtml\">Two</a></li>"
                       "<li><a href=\"back.xhtml\">Back</a></li></ol></nav>"));
  const QString withPictures = write(EpubBuilder()
                                         .packageXml(opf)
                                         .file("OEBPS/cover.xhtml", img("img/cover.png").toUtf8())
                                         .file("OEBPS/c1.xhtml", p("<p>One</p>").toUtf8())
                                         .file("OEBPS/illus.xhtml", img("img/fig.png", "fig").toUtf8())
                                         .file("OEBPS/blank.xhtml", p("<p> </p>").toUtf8())
                                         .file("OEBPS/c2.xhtml", p("<p>Two</p>").toUtf8())
                                         .file("OEBPS/img/plate.jpg", pixels(8, 1))
                                         .file("OEBPS/back.xhtml", img("img/back.png").toUtf8())
                                         .file("OEBPS/img/cover.png", pixels(8, 2))
                                         .file("OEBPS/img/fig.png", pixels(8, 3))
                                         .file("OEBPS/img/back.png", pixels(8, 4))
                                         .file("OEBPS/nav.xhtml", nav.toUtf8()),
                                     "pictures.epub");
  const EpubOpenResult r = openEpubSync(withPictures);
  // The text of the pages with text is what it was; the cover stands above
  // the first line, the figure on the empty line between the two texts, the
  // pages after the last text on lines of their own.
  EXPECT_EQ(r.text.text, QStringLiteral("One\n\nTwo\n\n"));
  EXPECT_EQ(r.images, (QList<EpubImageAnchor>{{0, "OEBPS/img/cover.png"},
                                              {4, "OEBPS/img/fig.png"},
                                              {9, "OEBPS/img/plate.jpg"},
                                              {10, "OEBPS/img/back.png"}}));
  EXPECT_FALSE(r.picturesOnly);
  // The book is known as before: by the text of its pages with text.
  EXPECT_EQ(r.text.hash, contentHash(u"One\n\nTwo"));
  EXPECT_EQ(r.text.hash,
            openEpubSync(
                write(EpubBuilder().chapter("c1.xhtml", p("<p>One</p>")).chapter("c2.xhtml", p("<p>Two</p>")),
                      "text.epub"))
                .text.hash);
  // A picture page with a place of its own is a place in the contents.
  EXPECT_EQ(r.text.index.chapters,
            (QList<ChapterMark>{{0, 0, "One"}, {4, 1, "Figure"}, {5, 2, "Two"}, {10, 4, "Back"}}));
  EXPECT_EQ(r.documentStarts.value("oebps/illus.xhtml"), 4);
  EXPECT_FALSE(r.documentStarts.contains("oebps/blank.xhtml"));
}

TEST_F(EpubBooks, ABookOfPicturesOnlyOpensAsItsPicturesUnderItsFileHash) {
  const QString opf = QStringLiteral(R"(<package><manifest>
  <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
  <item id="b" href="b.jpg" media-type="image/jpeg"/>
  <item id="c" href="c.svg" media-type="image/svg+xml"/>
  <item id="pa" href="pa.png" media-type="image/png"/>
</manifest><spine><itemref idref="a"/><itemref idref="b"/><itemref idref="c"/></spine></package>)");
  const QString path =
      write(EpubBuilder()
                .packageXml(opf)
                .file("OEBPS/a.xhtml", img("pa.png").toUtf8())
                .file("OEBPS/pa.png", pixels(8, 1))
                .file("OEBPS/b.jpg", pixels(8, 2))
                .file("OEBPS/c.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect/></svg>"));
  const EpubOpenResult r = openEpubSync(path);
  EXPECT_EQ(r.text.text, QStringLiteral("\n\n"));
  EXPECT_EQ(r.images, (QList<EpubImageAnchor>{{0, "OEBPS/pa.png"}, {1, "OEBPS/b.jpg"}, {2, "OEBPS/c.svg"}}));
  EXPECT_TRUE(r.picturesOnly);
  EXPECT_EQ(r.text.hash, fileSha256Hex(path));
  EXPECT_EQ(r.toBook().hash, fileSha256Hex(path));
  EXPECT_EQ(r.toBook().charCount, 0);
}

TEST_F(EpubBooks, SpineItemsThatAreNoDocumentsShowWhatTheirFallbacksOrPicturesShow) {
  struct Case {
    const char *what;
    QString manifest, spine;
    QString text;
    QList<EpubImageAnchor> images;
    bool fileHash;
  } cases[] = {
      {"a JSON item falling back to XHTML",
       R"(<item id="j" href="d.json" media-type="application/json" fallback="x"/>
          <item id="x" href="d.xhtml" media-type="application/xhtml+xml"/>)",
       "j",
       "From the fallback",
       {},
       true},
      {"a chain through XML, cycles guarded",
       R"(<item id="j" href="d.json" media-type="application/json" fallback="m"/>
          <item id="m" href="d.xml" media-type="application/xml" fallback="x"/>
          <item id="x" href="d.xhtml" media-type="application/xhtml+xml" fallback="j"/>
          <item id="c" href="c.json" media-type="application/json" fallback="c"/>)",
       "c j",
       "From the fallback",
       {},
       true},
      {"an SVG page is its drawing, its words not again below it",
       R"(<item id="s" href="s.svg" media-type="image/svg+xml"/>)",
       "s",
       "",
       {{0, "OEBPS/s.svg"}},
       true},
      {"an SVG page beside a text page",
       R"(<item id="t" href="t.xhtml" media-type="application/xhtml+xml"/>
          <item id="s" href="s.svg" media-type="image/svg+xml"/>)",
       "t s",
       "Plain text\n",
       {{11, "OEBPS/s.svg"}},
       false},
      {"an SVG page that draws nothing gives its words",
       R"(<item id="n" href="n.svg" media-type="image/svg+xml"/>)",
       "n",
       "Only words",
       {},
       true},
  };
  for (const Case &c : cases) {
    QString refs;
    for (const QString &id : QString(c.spine).split(u' '))
      refs += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
    const QString path =
        write(EpubBuilder()
                  .packageXml(QStringLiteral("<package><manifest>%1</manifest><spine>%2</spine></package>")
                                  .arg(c.manifest, refs))
                  .file("OEBPS/d.json", "{\"a\": 1}")
                  .file("OEBPS/d.xml", "<data>not this</data>")
                  .file("OEBPS/c.json", "{}")
                  .file("OEBPS/d.xhtml", p("<p>From the fallback</p>").toUtf8())
                  .file("OEBPS/t.xhtml", p("<p>Plain text</p>").toUtf8())
                  .file("OEBPS/s.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 9000 9000\">"
                                       "<title>SVG title</title><text>SVG words</text></svg>")
                  .file("OEBPS/n.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>Only words</title>"
                                       "<desc>not drawn</desc></svg>"),
              "fallback.epub");
    const EpubOpenResult r = openEpubSync(path);
    EXPECT_EQ(r.text.text, c.text) << c.what;
    EXPECT_EQ(r.images, c.images) << c.what;
    // Books that could only be read in their own layout before keep the
    // identity they had there.
    EXPECT_EQ(r.text.hash == fileSha256Hex(path), c.fileHash) << c.what;
  }
}

TEST_F(EpubBooks, PicturesAreTakenOnlyFromTheManifestAndPathAbsoluteReferencesFromTheRoot) {
  const QString opf = QStringLiteral(R"(<package><manifest>
  <item id="c" href="Text/c.xhtml" media-type="application/xhtml+xml"/>
  <item id="a" href="images/listed.png" media-type="image/png"/>
</manifest><spine><itemref idref="c"/></spine></package>)");
  const QString path =
      write(EpubBuilder()
                .packageXml(opf)
                .file("OEBPS/Text/c.xhtml", p("<p>A</p><img src=\"../images/listed.png\"/><p>B</p>"
                                              "<img src=\"../images/unlisted.png\"/><p>C</p>"
                                              "<img src=\"/OEBPS/images/listed.png\"/><p>D</p>")
                                                .toUtf8())
                .file("OEBPS/images/listed.png", pixels(8, 1))
                .file("OEBPS/images/unlisted.png", pixels(8, 2)));
  const EpubOpenResult r = openEpubSync(path);
  EXPECT_EQ(r.text.text, QStringLiteral("A\n\nB\n\nC\n\nD"));
  EXPECT_EQ(r.images,
            (QList<EpubImageAnchor>{{2, "OEBPS/images/listed.png"}, {8, "OEBPS/images/listed.png"}}));
}

namespace {

// Two books as a reader's library holds them: one of text pages only, one
// with a cover page and a full-page illustration between its chapters.
fixture::EpubBuilder textPagesBook() {
  auto x = [](const char *body) { return fixture::EpubBuilder::xhtml(QString::fromUtf8(body)); };
  QByteArray png(64, 'p');
  return fixture::EpubBuilder()
      .title(QStringLiteral("겨울의  책"))
      .creator(QStringLiteral("김 작가"))
      .chapter("Text/c1.xhtml",
               x("<h1 id=\"t1\">제1장 시작</h1><p>첫 문단 <b>굵게</b> 그리고 <i>기울임</i>.</p>"
                 "<p><img src=\"../Images/a.png\"/></p><p>둘째 문단.</p>"))
      .chapter("Text/c2.xhtml",
               x("<h2 id=\"s2\">제2장</h2><p>본문 &amp; 끝 &#x41;.</p><p>&nbsp;</p><p>마지막</p>"))
      .chapter("Text/c3.xhtml", x("<h2>제3장</h2><pre>  코드\n  줄</pre><p>끝.</p>"))
      .resource("Images/a.png", png, "image/png")
      .nav("nav.xhtml", {{"Text/c1.xhtml", "하나"}, {"Text/c2.xhtml#s2", "둘"}, {"Text/c3.xhtml", "셋"}});
}

fixture::EpubBuilder picturePagesBook() {
  auto x = [](const char *body) { return fixture::EpubBuilder::xhtml(QString::fromUtf8(body)); };
  QByteArray jpg(64, 'j');
  return fixture::EpubBuilder()
      .title(QStringLiteral("그림 책"))
      .chapter("cover.xhtml", x("<div><img src=\"cover.jpg\" alt=\"\"/></div>"))
      .chapter("c1.xhtml", x("<h1>제1장</h1><p>하나.</p>"))
      .chapter("plate.xhtml", x("<div id=\"plate\"><img src=\"plate.jpg\"/></div>"))
      .chapter("c2.xhtml", x("<h1>제2장</h1><p>둘.</p>"))
      .resource("cover.jpg", jpg, "image/jpeg")
      .resource("plate.jpg", jpg, "image/jpeg")
      .ncx("toc.ncx",
           {{"cover.xhtml", "표지"}, {"c1.xhtml", "1장"}, {"plate.xhtml", "그림"}, {"c2.xhtml", "2장"}});
}

} // namespace

TEST_F(EpubBooks, BooksReadBeforeKeepTheirIdentityTextChaptersAndPictures) {
  // Values of the loader as it was before picture pages were kept.
  const EpubOpenResult text = openEpubSync(write(textPagesBook(), "text.epub"));
  EXPECT_EQ(text.text.hash,
            QStringLiteral("a462f41a1c844be4d26cbf7a44a4edb1ee267760db4627bfc6420a49fa20bedf"));
  EXPECT_EQ(text.text.text.size(), 68);
  EXPECT_EQ(text.text.index.chapters, (QList<ChapterMark>{{0, 0, QStringLiteral("하나")},
                                                          {33, 5, QStringLiteral("둘")},
                                                          {53, 10, QStringLiteral("셋")}}));
  EXPECT_EQ(text.images, (QList<EpubImageAnchor>{{24, QStringLiteral("OEBPS/Images/a.png")}}));

  // With picture pages the text, and so every stored offset, stays; the
  // pictures come on top.
  const EpubOpenResult pictures = openEpubSync(write(picturePagesBook(), "pictures.epub"));
  EXPECT_EQ(pictures.text.hash,
            QStringLiteral("5fdeb097d1b914d29aef672ce735347afa5eeb3f071f380e5560f9d9d8f299b5"));
  EXPECT_EQ(pictures.text.text, QStringLiteral("제1장\n하나.\n\n제2장\n둘."));
  EXPECT_EQ(pictures.images, (QList<EpubImageAnchor>{{0, QStringLiteral("OEBPS/cover.jpg")},
                                                     {8, QStringLiteral("OEBPS/plate.jpg")}}));
  EXPECT_EQ(pictures.text.index.chapters, (QList<ChapterMark>{{0, 0, QStringLiteral("1장")},
                                                              {8, 2, QStringLiteral("그림")},
                                                              {9, 3, QStringLiteral("2장")}}));
}

// One buffer decoding entry after entry gives each the text it gives alone:
// a byte-order mark dropped (the one of the bytes and then one decoded),
// malformed bytes replaced, nothing left over from a longer entry before.
TEST(EpubEntryText, DecodedIntoOneBufferAsEachAlone) {
  const QByteArray entries[] = {
      QByteArray("<p>") + QByteArray(5000, 'a') + "\xed\x95\x9c</p>",
      "\xef\xbb\xbf<p>bom</p>",
      "\xef\xbb\xbf\xef\xbb\xbf<p>two</p>",
      "\xef\xbb\xbf",
      "",
      "<p>bad \xff\xc3 \xe2\x82 end</p>",
      "\xef\xbb<p>half a mark</p>",
      "<p>\xf0\x9f\x98\x80</p>",
  };
  QString buffer;
  for (const QByteArray &bytes : entries)
    EXPECT_EQ(decodeEntryText(QByteArrayView(bytes), buffer), decodeEntryText(bytes)) << bytes.toStdString();
}

namespace {

// A package listing the documents in the spine as given; an id may repeat.
QString packageOf(const QStringList &ids, const QStringList &spine) {
  QString items, refs;
  for (const QString &id : ids)
    items +=
        QStringLiteral("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(id);
  for (const QString &id : spine)
    refs += QStringLiteral("<itemref idref=\"%1\"/>").arg(id);
  return QStringLiteral("<package><manifest>%1</manifest><spine>%2</spine></package>").arg(items, refs);
}

} // namespace

TEST_F(EpubBooks, ManyDocumentsLandAtTheirPlacesInSpineOrder) {
  // More documents than threads, of very different lengths, so they finish
  // out of order; empty ones and repeated ones among them.
  QStringList ids, spine;
  QHash<QString, QString> texts; // what each document reads as on its own
  EpubBuilder b;
  for (int k = 0; k < 60; ++k) {
    const QString id = QStringLiteral("d%1").arg(k);
    ids.append(id);
    QString body, text;
    if (k % 10 == 4) {
      body = QStringLiteral("<p> </p><div></div>"); // nothing to show
    } else {
      const QString words = QStringLiteral("w%1 ").arg(k).repeated((k * 37) % 23 * 300 + 1).trimmed();
      body = QStringLiteral("<h2 id=\"top\">Part %1</h2><p>%2 <b>bold %1</b></p>").arg(k).arg(words);
      text = QStringLiteral("Part %1\n%2 bold %1").arg(k).arg(words);
    }
    texts.insert(id, text);
    b.file(QStringLiteral("OEBPS/%1.xhtml").arg(id), p(body).toUtf8());
    spine.append(id);
    if (k % 10 == 7)
      spine.append(QStringLiteral("d%1").arg(k - 5)); // read again further on
  }
  b.packageXml(packageOf(ids, spine));
  const EpubOpenResult r = openEpubSync(write(b));

  QString expected;
  QHash<QString, qint64> starts;
  QList<EpubStyleRange> styles;
  for (const QString &id : spine) {
    const QString &text = texts[id];
    if (text.isEmpty())
      continue;
    if (!expected.isEmpty())
      expected += u"\n\n";
    const qint64 at = expected.size();
    starts.insert(QStringLiteral("oebps/%1.xhtml").arg(id), at);
    const qsizetype heading = text.indexOf(u'\n');
    styles.append({at, at + heading, QStringLiteral("h2")});
    const qsizetype bold = text.lastIndexOf(QStringLiteral("bold"));
    styles.append({at + bold, at + text.size(), QStringLiteral("b")});
    expected += text;
  }
  EXPECT_EQ(r.text.text, expected);
  EXPECT_EQ(r.text.hash, contentHash(expected));
  EXPECT_EQ(r.text.index, buildTextIndex(expected));
  EXPECT_EQ(r.documentStarts, starts);
  EXPECT_EQ(r.styles, styles);
}

TEST_F(EpubBooks, ADocumentFailingMidwayFailsTheBookWithItsOwnError) {
  // Damaged where it stands among many good ones, and again in a document
  // further on: the first in reading order is the one reported, wherever it
  // stands and however the reading was split between threads.
  LangGuard ko(AppLang::ko);
  const QByteArray body = p(QStringLiteral("<p>text</p>")).toUtf8();
  struct Case {
    const char *name;
    int at;
    fixture::ZipFixtureEntry (*damage)(const QByteArray &name, const QByteArray &data);
    QString message;
  };
  auto badCrc = [](const QByteArray &name, const QByteArray &data) {
    fixture::ZipFixtureEntry e;
    e.name = name;
    e.data = data;
    e.crc = 5;
    return e;
  };
  auto badDeflate = [](const QByteArray &name, const QByteArray &data) {
    fixture::ZipFixtureEntry e;
    e.name = name;
    e.data = data;
    e.compressed = QByteArray(data.size() / 2, '\xff');
    return e;
  };
  auto shortOfItsSize = [](const QByteArray &name, const QByteArray &data) {
    fixture::ZipFixtureEntry e;
    e.name = name;
    e.data = data;
    e.size = quint64(data.size()) + 100;
    return e;
  };
  const Case cases[] = {
      {"the first with a wrong CRC", 0, badCrc, QStringLiteral("CRC 불일치(파일 수정 중?): OEBPS/d0.xhtml")},
      {"one midway with a wrong CRC", 23, badCrc,
       QStringLiteral("CRC 불일치(파일 수정 중?): OEBPS/d23.xhtml")},
      {"the last with a wrong CRC", 47, badCrc, QStringLiteral("CRC 불일치(파일 수정 중?): OEBPS/d47.xhtml")},
      {"one midway shorter than it says", 23, shortOfItsSize,
       QStringLiteral("압축 해제 크기 불일치: OEBPS/d23.xhtml")},
      {"one midway of damaged deflate data", 23, badDeflate, QStringLiteral("Damaged deflate data")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QStringList ids;
    EpubBuilder b;
    for (int k = 0; k < 48; ++k) {
      const QString id = QStringLiteral("d%1").arg(k);
      ids.append(id);
      const QByteArray name = "OEBPS/" + id.toUtf8() + ".xhtml";
      // A second damaged document after the first one.
      if (k == c.at || k == c.at + 9)
        b.entry(c.damage(name, body));
      else
        b.file(QString::fromUtf8(name), body);
    }
    b.packageXml(packageOf(ids, ids));
    const QString path = write(b);
    const FormatError e = failure<FormatError>([&] { openEpubSync(path); });
    // zlib's own words follow what the reader says of damaged deflate data.
    if (c.damage == +badDeflate)
      EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
    else
      EXPECT_EQ(e.message(), c.message);
    // The same book without its damaged documents opens.
    QStringList good = ids;
    good.removeAll(QStringLiteral("d%1").arg(c.at));
    good.removeAll(QStringLiteral("d%1").arg(c.at + 9));
    b.packageXml(packageOf(good, good));
    const EpubOpenResult r = openEpubSync(write(b, "good.epub"));
    EXPECT_EQ(r.text.text.count(QStringLiteral("text")), good.size());
  }
}

TEST_F(EpubBooks, TextsThatEntitiesMakeLongerThanTheirMarkupLandWhole) {
  // The book's text is given room for what the documents' bytes decode to;
  // declared entities make each of these many times longer, so the text
  // outgrows that room while other documents are being copied into it.
  QStringList ids;
  EpubBuilder b;
  QString expected;
  for (int k = 0; k < 40; ++k) {
    const QString id = QStringLiteral("d%1").arg(k);
    ids.append(id);
    const QString word = QStringLiteral("%1").arg(k, 3, 10, QChar(u'0')).repeated(700);
    const QString doc = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE html [<!ENTITY w \"%1\">]>"
                                       "<html><body><p>%2</p></body></html>")
                            .arg(word, QStringLiteral("&w;").repeated(k % 3 == 0 ? 40 : 1));
    b.file(QStringLiteral("OEBPS/%1.xhtml").arg(id), doc.toUtf8());
    if (!expected.isEmpty())
      expected += u"\n\n";
    expected += word.repeated(k % 3 == 0 ? 40 : 1);
  }
  b.packageXml(packageOf(ids, ids));
  const EpubOpenResult r = openEpubSync(write(b));
  EXPECT_EQ(r.text.text.size(), expected.size());
  EXPECT_TRUE(r.text.text == expected);
  EXPECT_EQ(r.text.hash, contentHash(expected));
}

// A comic whose picture pages carry fallbacks to descriptions shows the
// pictures, and its contents lead to them: hidden sub-lists, a link to a
// page's description, a picture label's alt text and a PSD shown by its PNG.
TEST_F(EpubBooks, APictureBookShowsItsPicturesWithEveryContentsEntryOnThem) {
  const fixture::PictureBook comic = fixture::comicWithFallbacks();
  const EpubOpenResult r = openEpubSync(write(comic.book, "comic.epub"));
  EXPECT_FALSE(r.text.text.contains(comic.descriptionWord)) << r.text.text.toStdString();
  EXPECT_EQ(r.text.text, QString(comic.pictures.size() - 1, u'\n'));
  QList<EpubImageAnchor> pages;
  for (qsizetype i = 0; i < comic.pictures.size(); ++i)
    pages.append({i, comic.pictures[i]});
  EXPECT_EQ(r.images, pages);
  EXPECT_TRUE(r.picturesOnly);
  QList<ChapterMark> contents;
  for (const auto &[title, page] : comic.contents)
    contents.append({page, page, title});
  EXPECT_EQ(r.text.index.chapters, contents);
}

TEST_F(EpubBooks, SpinePicturesShowThemselvesAndFollowFallbacksOnlyPastWhatCannotBeShown) {
  struct Case {
    const char *what;
    QString manifest;
    QList<EpubImageAnchor> images;
  } cases[] = {
      {"a JPEG with a description",
       R"(<item id="s" href="p.jpg" media-type="image/jpeg" fallback="x"/>)",
       {{0, "OEBPS/p.jpg"}}},
      {"a GIF", R"(<item id="s" href="p.gif" media-type="image/gif" fallback="x"/>)", {{0, "OEBPS/p.gif"}}},
      {"a WebP",
       R"(<item id="s" href="p.webp" media-type="image/webp" fallback="x"/>)",
       {{0, "OEBPS/p.webp"}}},
      {"a PSD shown by its PNG",
       R"(<item id="s" href="p.psd" media-type="image/vnd.adobe.photoshop" fallback="g"/>
          <item id="g" href="p.png" media-type="image/png" fallback="x"/>)",
       {{0, "OEBPS/p.png"}}},
  };
  for (const Case &c : cases) {
    const QString path =
        write(EpubBuilder()
                  .packageXml(QStringLiteral("<package><manifest>%1<item id=\"x\" href=\"x.xhtml\" "
                                             "media-type=\"application/xhtml+xml\"/></manifest>"
                                             "<spine><itemref idref=\"s\"/></spine></package>")
                                  .arg(c.manifest))
                  .file("OEBPS/x.xhtml", p("<p>Description</p>").toUtf8())
                  .file("OEBPS/p.jpg", pixels(8, 1))
                  .file("OEBPS/p.gif", pixels(8, 2))
                  .file("OEBPS/p.webp", pixels(8, 3))
                  .file("OEBPS/p.psd", pixels(8, 4))
                  .file("OEBPS/p.png", pixels(8, 5)),
              "picture.epub");
    const EpubOpenResult r = openEpubSync(path);
    EXPECT_EQ(r.text.text, QString()) << c.what;
    EXPECT_EQ(r.images, c.images) << c.what;
    EXPECT_EQ(r.text.hash, fileSha256Hex(path)) << c.what;
  }

  // A lone PSD without a fallback it could be shown by opens as nothing.
  for (const QString &manifest :
       {QStringLiteral(R"(<item id="s" href="p.psd" media-type="image/vnd.adobe.photoshop"/>)"),
        QStringLiteral(R"(<item id="s" href="p.psd" media-type="image/vnd.adobe.photoshop" fallback="j"/>
                          <item id="j" href="d.json" media-type="application/json" fallback="s"/>)")}) {
    const QString path =
        write(EpubBuilder()
                  .packageXml(QStringLiteral("<package><manifest>%1</manifest><spine><itemref idref=\"s\"/>"
                                             "</spine></package>")
                                  .arg(manifest))
                  .file("OEBPS/p.psd", pixels(8, 4))
                  .file("OEBPS/d.json", "{}"),
              "psd.epub");
    EXPECT_THROW(openEpubSync(path), EpubNoTextError) << manifest.toStdString();
  }
}

TEST_F(EpubBooks, AContentsListOfOneEntryIsTheBooksContents) {
  const QString text =
      p(QStringLiteral("<p>제1장 시작</p><p>본문</p><p id=\"two\">제2장 다음</p><p>본문</p>"));
  for (const QList<EpubBuilder::Link> &links :
       {QList<EpubBuilder::Link>{{"c.xhtml", "Only"}},
        QList<EpubBuilder::Link>{{"c.xhtml", "Only"}, {"c.xhtml#nothing", "Same place"}}}) {
    const EpubOpenResult r =
        openEpubSync(write(EpubBuilder().chapter("c.xhtml", text).nav("nav.xhtml", links)));
    EXPECT_EQ(r.text.index.chapters, (QList<ChapterMark>{{0, 0, QStringLiteral("Only")}}));
  }
  const EpubOpenResult r =
      openEpubSync(write(EpubBuilder().chapter("c.xhtml", text).ncx("toc.ncx", {{"c.xhtml#two", "Two"}})));
  EXPECT_EQ(r.text.index.chapters,
            (QList<ChapterMark>{{r.text.text.indexOf(u"제2장"), 2, QStringLiteral("Two")}}));
}

TEST_F(EpubBooks, PicturesCarriedInDataUrlsShowWhereTheyStand) {
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + pixels(24, 9);
  const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
  const QString path = write(
      EpubBuilder().chapter("c.xhtml", p(QStringLiteral("<p>Before</p><p><img alt=\"a dot\" src=\"%1\"/></p>"
                                                        "<p>After</p><img src=\"data:,not%20base64\"/>")
                                             .arg(url))),
      "data.epub");
  const EpubOpenResult r = openEpubSync(path);
  EXPECT_EQ(r.text.text, QStringLiteral("Before\n\nAfter\n"));
  ASSERT_EQ(r.images, (QList<EpubImageAnchor>{{7, url}, {14, "data:,not%20base64"}}));
  // The reader's pictures take the bytes from the address itself.
  EXPECT_EQ(extractEpubImage(path, url), png);
  EXPECT_EQ(extractEpubImage(path, QStringLiteral("data:,not%20base64")), QByteArray("not base64"));
  EXPECT_THROW(extractEpubImage(path, QStringLiteral("data:image/png;base64,@@@")), FormatError);
}
