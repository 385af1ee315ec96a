#include "core/i18n/lang_guard.h"
#include "core/i18n/tr.h"
#include "data/local/formats/epub/epub_extract.h"
#include "support/async_wait.h"
#include "support/epub_builder.h"
#include "support/fifo.h"
#include "support/picture_book.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using fixture::EpubBuilder;

namespace {

const QString kHash = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

QString p(const QString &body) {
  return EpubBuilder::xhtml(body);
}

// Every file below a folder, relative to it.
QStringList filesUnder(const QString &root) {
  QStringList out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext())
    out.append(QDir(root).relativeFilePath(it.next()));
  out.sort();
  return out;
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class WebExtraction : public ::testing::Test {
protected:
  QString write(const EpubBuilder &b, const char *name = "book.epub") const {
    const QString path = root_.filePath(QString::fromLatin1(name));
    EXPECT_TRUE(b.writeTo(path));
    return path;
  }
  // The cache folder lies one level down, so a name escaping it by one or
  // two levels would still land inside the temporary folder and be seen.
  QString cache() const { return root_.filePath(QStringLiteral("support/cache")); }
  // The folder of the package written under that name.
  QString book(const char *name = "book.epub") const {
    return epubBookFolder(cache(), kHash, root_.filePath(QString::fromLatin1(name)));
  }

  QTemporaryDir root_;
};

EpubBuilder threeChapters() {
  return EpubBuilder()
      .chapter("Text/c1.xhtml", p("<p>one</p>"))
      .chapter("Text/c2.xhtml", p("<p id=\"part 1\">two</p>"))
      .chapter("Text/c3.xhtml", p("<p>three</p>"))
      .resource("Images/cover.jpg", "jpeg bytes", "image/jpeg")
      .nav("nav.xhtml",
           {{"Text/c1.xhtml", "One"}, {"Text/c2.xhtml#part%201", "Two"}, {"Other/x.xhtml", "Outside"}});
}

} // namespace

TEST_F(WebExtraction, UnpacksOnceAndPointsTheTableIntoTheSpine) {
  const QString path = write(threeChapters());
  const ExtractedEpub first = test::wait(extractEpub(path, cache(), kHash));
  EXPECT_EQ(first.spineFiles, (QStringList{book() + "/OEBPS/Text/c1.xhtml", book() + "/OEBPS/Text/c2.xhtml",
                                           book() + "/OEBPS/Text/c3.xhtml"}));
  EXPECT_EQ(first.toc, (QList<EpubTocEntry>{
                           {"One", std::nullopt, 0}, {"Two", "part%201", 1}, {"Outside", std::nullopt, -1}}));
  EXPECT_EQ(filesUnder(book()),
            (QStringList{".done", "META-INF/container.xml", "OEBPS/Images/cover.jpg", "OEBPS/Text/c1.xhtml",
                         "OEBPS/Text/c2.xhtml", "OEBPS/Text/c3.xhtml", "OEBPS/content.opf", "OEBPS/nav.xhtml",
                         "mimetype"}));
  EXPECT_EQ(readFile(book() + "/OEBPS/Images/cover.jpg"), QByteArray("jpeg bytes"));

  // Later openings read only the package again.
  QFile::remove(book() + "/OEBPS/Images/cover.jpg");
  const ExtractedEpub second = extractEpubSync(path, cache(), kHash);
  EXPECT_EQ(second.spineFiles, first.spineFiles);
  EXPECT_EQ(second.toc, first.toc);
  EXPECT_FALSE(QFileInfo::exists(book() + "/OEBPS/Images/cover.jpg"));
  // A copy of the same file is the same package.
  const QString copy = root_.filePath(QStringLiteral("copy.epub"));
  ASSERT_TRUE(QFile::copy(path, copy));
  extractEpubSync(copy, cache(), kHash);
  EXPECT_FALSE(QFileInfo::exists(book() + "/OEBPS/Images/cover.jpg"));

  // Without the marker the folder is unpacked again.
  ASSERT_TRUE(QFile::remove(book() + "/.done"));
  extractEpubSync(path, cache(), kHash);
  EXPECT_TRUE(QFileInfo::exists(book() + "/OEBPS/Images/cover.jpg"));
  EXPECT_TRUE(QFileInfo::exists(book() + "/.done"));
}

// A FIFO in place of the marker is no marker: the book is unpacked again at
// once and a regular marker takes its place.
TEST_F(WebExtraction, AFifoInPlaceOfTheMarkerIsPassedOverAndReplaced) {
  const QString path = write(threeChapters());
  extractEpubSync(path, cache(), kHash);
  const QString marker = book() + "/.done";
  ASSERT_TRUE(QFile::remove(marker));
  ASSERT_TRUE(QFile::remove(book() + "/OEBPS/Images/cover.jpg"));
  test::makeFifo(marker);
  EXPECT_TRUE(test::finishesWithin([&] { extractEpubSync(path, cache(), kHash); }, {marker}));
  EXPECT_TRUE(QFileInfo(marker).isFile());
  EXPECT_EQ(readFile(book() + "/OEBPS/Images/cover.jpg"), QByteArray("jpeg bytes"));
}

// The spine's page progression reaches the web view, also when the folder
// was unpacked before.
TEST_F(WebExtraction, CarriesTheSpinesPageProgression) {
  struct Case {
    const char *name;
    QString progression;
    bool rightToLeft;
  } cases[] = {{"none.epub", QString(), false}, {"ltr.epub", "ltr", false}, {"rtl.epub", "rtl", true}};
  for (const Case &c : cases) {
    EpubBuilder b = threeChapters();
    if (!c.progression.isEmpty())
      b.pageProgression(c.progression);
    const QString path = write(b, c.name);
    EXPECT_EQ(extractEpubSync(path, cache(), kHash).rightToLeft, c.rightToLeft) << c.name;
    EXPECT_EQ(extractEpubSync(path, cache(), kHash).rightToLeft, c.rightToLeft) << c.name << " again";
  }
}

TEST_F(WebExtraction, AnotherPackageOfTheSameTextIsUnpackedAfresh) {
  extractEpubSync(write(threeChapters(), "a.epub"), cache(), kHash);
  // Same hash (the same text), other package: the images differ.
  const QString other = write(
      threeChapters().resource("Images/extra.png", "png", "image/png").file("OEBPS/Images/cover.jpg", "new"),
      "b.epub");
  extractEpubSync(other, cache(), kHash);
  EXPECT_EQ(readFile(book("b.epub") + "/OEBPS/Images/extra.png"), QByteArray("png"));
  EXPECT_EQ(readFile(book("b.epub") + "/OEBPS/Images/cover.jpg"), QByteArray("new"));
}

TEST_F(WebExtraction, TwoEditionsOfTheSameTextKeepFoldersOfTheirOwn) {
  // A vertical and a horizontal edition: one text, so one book hash, but
  // each shows its own layout, whichever was opened last.
  const auto edition = [](const char *mode) {
    return threeChapters().resource("Styles/book.css", QByteArray("html{writing-mode:") + mode + "}",
                                    "text/css");
  };
  const QString vertical = write(edition("vertical-rl"), "vertical.epub");
  const QString horizontal = write(edition("horizontal-tb"), "horizontal.epub");
  // A folder as books were unpacked before, named by the hash alone.
  ASSERT_TRUE(QDir().mkpath(cache() + "/epub/" + kHash + "/OEBPS"));
  const ExtractedEpub v = extractEpubSync(vertical, cache(), kHash);
  const ExtractedEpub h = extractEpubSync(horizontal, cache(), kHash);
  const ExtractedEpub again = extractEpubSync(vertical, cache(), kHash);
  EXPECT_NE(v.folder, h.folder);
  EXPECT_EQ(again.folder, v.folder);
  EXPECT_EQ(readFile(v.folder + "/OEBPS/Styles/book.css"), QByteArray("html{writing-mode:vertical-rl}"));
  EXPECT_EQ(readFile(h.folder + "/OEBPS/Styles/book.css"), QByteArray("html{writing-mode:horizontal-tb}"));
  EXPECT_TRUE(v.spineFiles.first().startsWith(v.folder + "/"));
  EXPECT_TRUE(h.spineFiles.first().startsWith(h.folder + "/"));
  // These two and nothing else: the folder named by the hash alone went.
  QStringList expected{QFileInfo(v.folder).fileName(), QFileInfo(h.folder).fileName()};
  expected.sort();
  EXPECT_EQ(
      QDir(cache() + "/epub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
      expected);
}

TEST_F(WebExtraction, HostileEntryNamesNeverLeaveTheBookFolder) {
  EpubBuilder b = threeChapters();
  for (const char *name : {"../evil.txt", "../../evil2.txt", "a..b.xhtml", "/abs.txt", "OEBPS/../../up.txt",
                           "ctrl\x01name.txt", "Images/cover.jpg", "deep/./dir/file.txt"})
    b.file(QString::fromLatin1(name), "x");
  b.file("emptydir/", {});
  const ExtractedEpub r = extractEpubSync(write(b), cache(), kHash);
  EXPECT_EQ(r.spineFiles.size(), 3);
  const QStringList outside = filesUnder(root_.path());
  for (const QString &f : outside)
    EXPECT_TRUE(f.startsWith(QDir(root_.path()).relativeFilePath(book()) + "/") || f == u"book.epub")
        << f.toStdString();
  const QStringList inside = filesUnder(book());
  EXPECT_TRUE(inside.contains(QStringLiteral("Images/cover.jpg")));
  EXPECT_TRUE(inside.contains(QStringLiteral("deep/dir/file.txt")));
  for (const char *gone : {"evil.txt", "a..b.xhtml", "abs.txt", "up.txt"})
    for (const QString &f : inside)
      EXPECT_FALSE(f.endsWith(QString::fromLatin1(gone))) << f.toStdString();
  EXPECT_FALSE(QFileInfo::exists(book() + "/emptydir"));

  // A link planted in the folder is never written through.
  const QString outsideDir = root_.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(outsideDir));
  ASSERT_TRUE(QFile::remove(book() + "/.done"));
  ASSERT_TRUE(QDir(book() + "/OEBPS/Images").removeRecursively());
  ASSERT_TRUE(QFile::link(outsideDir, book() + "/OEBPS/Images"));
  extractEpubSync(root_.filePath(QStringLiteral("book.epub")), cache(), kHash);
  EXPECT_TRUE(filesUnder(outsideDir).isEmpty());
}

TEST_F(WebExtraction, SpinePathsUseTheEntrysOwnName) {
  // The manifest spells the names in other letter cases than the archive;
  // a missing spine document is left out and the rest move up.
  const QString opf = QStringLiteral(
      "<package><manifest>"
      "<item id=\"a\" href=\"text/ONE.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"m\" href=\"text/missing.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"b\" href=\"Text/Two.xhtml\" media-type=\"application/xhtml+xml\"/>"
      "<item id=\"n\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
      "<item id=\"x\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
      "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"m\"/><itemref "
      "idref=\"b\"/></spine></package>");
  const QString ncx = QStringLiteral("<ncx><navMap><navPoint><navLabel><text>From the NCX</text></navLabel>"
                                     "<content src=\"Text/Two.xhtml\"/></navPoint></navMap></ncx>");
  const QString nav =
      p("<nav epub:type=\"toc\"><ol><li><a href=\"TEXT/two.xhtml#frag\">Two</a></li></ol></nav>");
  const ExtractedEpub r = extractEpubSync(write(EpubBuilder()
                                                    .packageXml(opf)
                                                    .file("OEBPS/Text/One.xhtml", p("<p>1</p>").toUtf8())
                                                    .file("OEBPS/Text/two.XHTML", p("<p>2</p>").toUtf8())
                                                    .file("OEBPS/nav.xhtml", nav.toUtf8())
                                                    .file("OEBPS/toc.ncx", ncx.toUtf8())),
                                          cache(), kHash);
  EXPECT_EQ(r.spineFiles, (QStringList{book() + "/OEBPS/Text/One.xhtml", book() + "/OEBPS/Text/two.XHTML"}));
  for (const QString &f : r.spineFiles)
    EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
  // Only the navigation document is read when there is one.
  EXPECT_EQ(r.toc, (QList<EpubTocEntry>{{"Two", "frag", 1}}));
}

TEST_F(WebExtraction, TableOfContentsFailuresLeaveItEmpty) {
  // A navigation document listing nothing, with an NCX beside it.
  const ExtractedEpub empty = extractEpubSync(
      write(EpubBuilder().chapter("c.xhtml", p("x")).nav("nav.xhtml", {}).ncx("toc.ncx", {{"c.xhtml", "N"}})),
      cache(), kHash);
  EXPECT_TRUE(empty.toc.isEmpty());
  // A navigation document named but missing.
  const QString opf = QStringLiteral("<package><manifest>"
                                     "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                     "<item id=\"n\" href=\"gone.xhtml\" properties=\"nav\"/>"
                                     "</manifest><spine><itemref idref=\"c\"/></spine></package>");
  const ExtractedEpub missing =
      extractEpubSync(write(EpubBuilder().packageXml(opf).file("OEBPS/c.xhtml", "<p>c</p>"), "m.epub"),
                      cache(), QString(64, u'e'));
  EXPECT_EQ(missing.spineFiles.size(), 1);
  EXPECT_TRUE(missing.toc.isEmpty());
}

TEST_F(WebExtraction, EncryptedBooksUnpackAsStored) {
  const ExtractedEpub r = extractEpubSync(
      write(threeChapters().encrypted("OEBPS/Text/c1.xhtml").encrypted("OEBPS/content.opf")), cache(), kHash);
  EXPECT_EQ(r.spineFiles.size(), 3);
}

TEST_F(WebExtraction, FailuresAndTheirMessages) {
  LangGuard ko(AppLang::ko);
  struct Case {
    const char *name;
    EpubBuilder book;
    const char *message;
  } cases[] = {
      {"no container", EpubBuilder().chapter("c.xhtml", p("x")).withoutContainer(),
       "epub 형식이 아닙니다 (container.xml 없음)"},
      {"no path", EpubBuilder().chapter("c.xhtml", p("x")).containerXml("<container/>"),
       "epub container.xml 에 OPF 경로가 없습니다"},
      {"no package", EpubBuilder().containerXml("<rootfile full-path=\"a/b.opf\"/>"),
       "epub 내부 파일을 찾을 수 없습니다: a/b.opf"},
      {"empty spine", EpubBuilder().resource("a.png", "p", "image/png"), "epub spine 이 비어 있습니다"},
      {"no spine document present",
       EpubBuilder().packageXml(
           "<package><manifest><item id=\"x\" href=\"x.xhtml\" media-type=\"text/html\"/>"
           "</manifest><spine><itemref idref=\"x\"/></spine></package>"),
       "epub 본문 문서를 찾지 못했습니다"},
  };
  for (const Case &c : cases) {
    try {
      test::wait(extractEpub(write(c.book), cache(), kHash));
      ADD_FAILURE() << c.name;
    } catch (const FormatError &e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.name;
    }
  }
  // A hash that is not one never names a folder.
  EXPECT_THROW(extractEpubSync(write(threeChapters()), cache(), QStringLiteral("../../x")), AppError);
  EXPECT_FALSE(QFileInfo::exists(root_.filePath(QStringLiteral("x"))));
  // A damaged entry ends the extraction without a marker; the next call starts over.
  fixture::ZipFixtureEntry broken;
  broken.name = "OEBPS/Images/broken.jpg";
  broken.data = "image";
  broken.crc = 99;
  const QString damaged = write(threeChapters().entry(broken), "damaged.epub");
  EXPECT_THROW(extractEpubSync(damaged, cache(), QString(64, u'd')), FormatError);
  EXPECT_FALSE(QFileInfo::exists(epubBookFolder(cache(), QString(64, u'd'), damaged) + "/.done"));
}

TEST_F(WebExtraction, APackageDeclaringMoreThanAGigabyteIsRefusedBeforeAnythingIsWritten) {
  LangGuard ko(AppLang::ko);
  auto lying = [](const char *name, quint64 declared) {
    fixture::ZipFixtureEntry e;
    e.name = name;
    e.data = "x";
    e.size = declared;
    return e;
  };
  const QString path = write(threeChapters()
                                 .entry(lying("OEBPS/Images/a.png", quint64(600) << 20))
                                 .entry(lying("OEBPS/Images/b.png", quint64(600) << 20)));
  try {
    extractEpubSync(path, cache(), kHash);
    ADD_FAILURE() << "no failure";
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("epub 이 너무 커서 풀 수 없습니다"));
  }
  EXPECT_TRUE(filesUnder(book()).isEmpty()) << filesUnder(book()).join(u", ").toStdString();
}

TEST_F(WebExtraction, EntriesAreStreamedWholeOrNotAtAll) {
  // A damaged entry leaves no file of its own behind.
  fixture::ZipFixtureEntry damaged;
  damaged.name = "OEBPS/Images/bad.png";
  damaged.data = QByteArray(3 << 20, 'z');
  damaged.crc = 7;
  const QString path = write(threeChapters().entry(damaged));
  EXPECT_THROW(extractEpubSync(path, cache(), kHash), FormatError);
  EXPECT_FALSE(QFileInfo::exists(book() + QStringLiteral("/OEBPS/Images/bad.png")));
}

TEST_F(WebExtraction, PicturePagesOfTheSpineBecomeDocumentsOfTheirOwn) {
  const QString opf =
      QStringLiteral("<package><manifest>"
                     "<item id=\"a\" href=\"Images/P 1.jpg\" media-type=\"image/jpeg\"/>"
                     "<item id=\"b\" href=\"text/c.xhtml\" media-type=\"application/xhtml+xml\"/>"
                     "<item id=\"c\" href=\"Images/p2.SVG\" media-type=\"image/svg+xml\"/>"
                     "<item id=\"d\" href=\"Images/p3.png\"/>"
                     "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/><itemref idref=\"c\"/>"
                     "<itemref idref=\"d\"/></spine></package>");
  const QString path = write(EpubBuilder()
                                 .packageXml(opf)
                                 .file("OEBPS/Images/P 1.jpg", "jpeg")
                                 .file("OEBPS/Text/C.xhtml", p("<p>c</p>").toUtf8())
                                 .file("OEBPS/Images/p2.svg", "<svg/>")
                                 .file("OEBPS/Images/p3.png", "png"));
  const ExtractedEpub r = extractEpubSync(path, cache(), kHash);
  ASSERT_EQ(r.spineFiles.size(), 4);
  EXPECT_EQ(r.spineFiles[1], book() + "/OEBPS/Text/C.xhtml");
  EXPECT_EQ(r.folder, book());
  EXPECT_TRUE(r.files.contains(QStringLiteral("OEBPS/Images/P 1.jpg")));
  for (int i : {0, 2, 3}) {
    const QString page = r.spineFiles[i];
    EXPECT_TRUE(page.startsWith(book() + "/..pages/")) << page.toStdString();
    EXPECT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
  }
  // Each page shows its picture by a relative, encoded address.
  EXPECT_TRUE(readFile(r.spineFiles[0]).contains("src=\"../OEBPS/Images/P%201.jpg\""))
      << readFile(r.spineFiles[0]).constData();
  EXPECT_TRUE(readFile(r.spineFiles[2]).contains("src=\"../OEBPS/Images/p2.svg\""));
  // The same pages again on a later opening, without unpacking.
  EXPECT_EQ(extractEpubSync(path, cache(), kHash).spineFiles, r.spineFiles);
}

// The comic's pages are its pictures in the web layout too, and every
// contents entry leads to one of them.
TEST_F(WebExtraction, APictureBooksPagesShowTheirPicturesAndItsContentsPointIntoTheSpine) {
  const fixture::PictureBook comic = fixture::comicWithFallbacks();
  const ExtractedEpub r = extractEpubSync(write(comic.book), cache(), kHash);
  ASSERT_EQ(r.spineFiles.size(), comic.pictures.size());
  for (qsizetype i = 0; i < comic.pictures.size(); ++i) {
    EXPECT_TRUE(r.spineFiles[i].startsWith(book() + "/..pages/")) << r.spineFiles[i].toStdString();
    const QByteArray page = readFile(r.spineFiles[i]);
    EXPECT_TRUE(page.contains("src=\"../" + comic.pictures[i].toUtf8() + "\"")) << page.constData();
  }
  QList<EpubTocEntry> contents;
  for (const auto &[title, page] : comic.contents)
    contents.append({title, std::nullopt, page});
  EXPECT_EQ(r.toc, contents);
}

TEST_F(WebExtraction, AFailedUnpackLeavesNoFolderBehindAndKeepsTheOneBefore) {
  const QString good = write(threeChapters(), "good.epub");
  const QString goodFolder = book("good.epub");
  extractEpubSync(good, cache(), kHash);
  // Another package of the same text fails half-way: a name the file
  // system refuses comes after entries that were written.
  const QString bad =
      write(threeChapters().file(QStringLiteral("OEBPS/") + QString(300, u'n') + ".css", "x"), "bad.epub");
  EXPECT_THROW(extractEpubSync(bad, cache(), kHash), AppError);
  const QStringList left =
      QDir(cache() + "/epub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  EXPECT_EQ(left, QStringList{QFileInfo(goodFolder).fileName()});
  // The earlier folder is still whole and trusted.
  EXPECT_TRUE(QFileInfo::exists(goodFolder + "/.done"));
  EXPECT_TRUE(QFileInfo::exists(goodFolder + "/OEBPS/Images/cover.jpg"));
  // A book never unpacked before leaves nothing at all.
  EXPECT_THROW(extractEpubSync(bad, cache(), QString(64, u'f')), AppError);
  EXPECT_EQ(QDir(cache() + "/epub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QFileInfo(goodFolder).fileName()});
}

TEST_F(WebExtraction, LeftoversOfStoppedUnpackingsAreFoundAndRemovedWithoutFollowingLinks) {
  const QString epubDir = cache() + "/epub";
  const QString good = write(threeChapters());
  extractEpubSync(good, cache(), kHash);
  const QString done = book();
  const QStringList doneFiles = filesUnder(done);
  // What a run killed while it unpacked leaves: the staging folder, in
  // today's naming and in the earlier one, part-written, with a link inside
  // that points at the reader's own files.
  const QString outside = root_.filePath("mine");
  ASSERT_TRUE(QDir().mkpath(outside + "/sub"));
  ASSERT_TRUE(QFile(outside + "/keep.txt").open(QIODevice::WriteOnly));
  const QString killed = done + ".part-Ab3xYz";
  const QString killedEarlier = epubDir + u'/' + kHash + ".part-000aaa";
  for (const QString &f : {killed, killedEarlier}) {
    ASSERT_TRUE(QDir().mkpath(f + "/OEBPS/Text"));
    QFile chapter(f + "/OEBPS/Text/c1.xhtml");
    ASSERT_TRUE(chapter.open(QIODevice::WriteOnly));
    chapter.write(QByteArray(1 << 16, 'x'));
    ASSERT_TRUE(QFile::link(outside, f + "/OEBPS/link"));
  }
  // Not ours, or not a folder: kept. A link named like a staging folder is
  // removed neither as a folder nor through it.
  const QString linkNamedLikeOne = epubDir + u'/' + QString(64, u'a') + ".part-Zz9Zz9";
  ASSERT_TRUE(QFile::link(outside, linkNamedLikeOne));
  const QString fileNamedLikeOne = epubDir + u'/' + QString(64, u'b') + ".part-qqqqqq";
  ASSERT_TRUE(QFile(fileNamedLikeOne).open(QIODevice::WriteOnly));
  const QStringList notOurs = {epubDir + "/notes.part-abcdef", epubDir + u'/' + kHash + ".part-toolong7",
                               epubDir + u'/' + QString(64, u'A') + ".part-abcdef"};
  for (const QString &f : notOurs)
    ASSERT_TRUE(QDir().mkpath(f));

  const QStringList found = leftoverEpubUnpackings(cache());
  QStringList sorted = found;
  sorted.sort();
  EXPECT_EQ(sorted, (QStringList{killed, killedEarlier}));
  EXPECT_EQ(removeEpubUnpackingsSync(found), 2);

  EXPECT_FALSE(QFileInfo::exists(killed));
  EXPECT_FALSE(QFileInfo::exists(killedEarlier));
  EXPECT_TRUE(QFileInfo(linkNamedLikeOne).isSymLink());
  EXPECT_TRUE(QFileInfo(fileNamedLikeOne).isFile());
  for (const QString &f : notOurs)
    EXPECT_TRUE(QFileInfo(f).isDir()) << f.toStdString();
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
  EXPECT_TRUE(QFileInfo(outside + "/sub").isDir());
  // The complete folder is untouched and still trusted.
  EXPECT_EQ(filesUnder(done), doneFiles);
  EXPECT_EQ(extractEpubSync(good, cache(), kHash).folder, done);
  // Nothing there: nothing listed.
  EXPECT_TRUE(leftoverEpubUnpackings(root_.filePath("none")).isEmpty());
  // An epub folder that is a link to elsewhere: nothing is listed through it.
  const QString elsewhere = root_.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere + u'/' + kHash + ".part-abcdef"));
  ASSERT_TRUE(QDir().mkpath(root_.filePath("linked")));
  ASSERT_TRUE(QFile::link(elsewhere, root_.filePath("linked/epub")));
  EXPECT_TRUE(leftoverEpubUnpackings(root_.filePath("linked")).isEmpty());
  EXPECT_TRUE(QFileInfo(elsewhere + u'/' + kHash + ".part-abcdef").isDir());
}
