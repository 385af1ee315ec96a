// The package parsers, the ZIP reader and the extraction working on a book
// made by the EPUB builder, the way the loaders use them.
#include "core/archive/zip_reader.h"
#include "core/epub/epub_package.h"
#include "core/epub/xhtml_extract.h"
#include "support/epub_builder.h"

#include <QHash>
#include <QTemporaryDir>

#include "epub_printers.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixture;

namespace {

// Keeps entries under lower-cased names, so lookups ignore case. Contents are not held: read()
// extracts from path on each call, so the archive must stay in place while this is used.
struct OpenedBook {
  QString path;
  QHash<QString, ZipEntryInfo> byLowerName;
  QString read(const QString &name) const {
    const auto it = byLowerName.find(name.toLower());
    // A missing entry reads as an empty string, just as an empty entry would, so a check for
    // presence has to ask byLowerName.
    if (it == byLowerName.end())
      return {};
    return QString::fromUtf8(extractZipEntry(path, *it));
  }
};

OpenedBook open(const QString &path) {
  OpenedBook book{path, {}};
  // Names that differ only in case share one key, and the later entry replaces the earlier.
  for (const ZipEntryInfo &e : ZipIndex::readSync(path).entries)
    if (!e.isFolder())
      book.byLowerName.insert(e.name.toLower(), e);
  return book;
}

} // namespace

TEST(EpubBook, ReadsABuiltBookEndToEnd) {
  QTemporaryDir dir;
  const QString path = dir.filePath("book.epub");
  EpubBuilder builder;
  builder.title("제목 & Title")
      .creator("작가")
      .opfPath("OEBPS/content.opf")
      .chapter("Text/ch 1.xhtml", EpubBuilder::xhtml("<h1 id=\"c1\">첫 장</h1><p>본문 <b>굵게</b>.</p>"
                                                     "<p><img src=\"../Images/p%201.png\"/></p><p>끝</p>"))
      .chapter("Text/ch2.xhtml", EpubBuilder::xhtml("<p id=\"s\">둘째</p>"))
      .resource("Images/p 1.png", QByteArray("\x89PNG", 4), "image/png")
      .cover("Images/cover.jpg", QByteArray(100, 'c'))
      .nav("nav.xhtml", {{"Text/ch%201.xhtml#c1", "첫 장"}, {"Text/ch2.xhtml#s", "둘째"}})
      .ncx("toc.ncx", {{"Text/ch%201.xhtml", "One"}, {"Text/ch2.xhtml", "Two"}})
      .encrypted("OEBPS/Fonts/f.otf");
  ASSERT_TRUE(builder.writeTo(path));

  const OpenedBook book = open(path);
  const auto opfPath = containerOpfPath(book.read("META-INF/container.xml"));
  // An assertion and not an expectation, because *opfPath is dereferenced below.
  ASSERT_EQ(opfPath, "OEBPS/content.opf");
  const QString folder = "OEBPS";
  const EpubPackage pkg = parseOpf(book.read(*opfPath));
  EXPECT_EQ(pkg.title, "제목 & Title");
  EXPECT_EQ(pkg.creator, "작가");
  ASSERT_EQ(pkg.spine, QStringList({"Text/ch 1.xhtml", "Text/ch2.xhtml"}));
  ASSERT_TRUE(pkg.coverHref && pkg.navHref && pkg.ncxHref);
  EXPECT_TRUE(book.byLowerName.contains(resolveHref(folder, *pkg.coverHref).toLower()));
  // The paths come back in lower case, the same form as the keys of byLowerName.
  EXPECT_EQ(encryptedUris(book.read("META-INF/encryption.xml")), QSet<QString>({"oebps/fonts/f.otf"}));

  const QString chapter1 = resolveHref(folder, pkg.spine[0]);
  const XhtmlDoc first = extractXhtml(book.read(chapter1));
  EXPECT_EQ(first.text, "첫 장\n본문 굵게.\n\n끝");
  // The default of -1 keeps a missing anchor apart from one at offset 0.
  EXPECT_EQ(first.anchors.value("c1", -1), 0);
  // Ranges are half-open: the heading fills 0 to 2 and its newline sits at 3, so the second
  // paragraph starts at 4 and its bold word covers 7 and 8. The picture's paragraph is the empty
  // line at 11.
  EXPECT_EQ(first.styles, (QList<XhtmlStyle>{{0, 3, "h1"}, {7, 9, "b"}}));
  ASSERT_EQ(first.images.size(), 1);
  EXPECT_EQ(first.images[0].offset, 11);
  // A picture's src is relative to its chapter's folder, not to the package's.
  const QString image = resolveHref(u"OEBPS/Text", first.images[0].src);
  EXPECT_EQ(image, "OEBPS/Images/p 1.png");
  EXPECT_EQ(extractZipEntry(path, book.byLowerName.value(image.toLower())), QByteArray("\x89PNG", 4));

  const QList<TocLink> nav = parseNavToc(book.read(resolveHref(folder, *pkg.navHref)));
  ASSERT_EQ(nav.size(), 2);
  // The nav href carries "%20" and a fragment; resolving it drops both differences, so it can be
  // compared with the chapter's path.
  EXPECT_EQ(resolveHref(folder, nav[0].href), chapter1);
  EXPECT_EQ(parseNcxToc(book.read(resolveHref(folder, *pkg.ncxHref))),
            (QList<TocLink>{{"Text/ch%201.xhtml", "One"}, {"Text/ch2.xhtml", "Two"}}));
}

TEST(EpubBook, MalformedPackagesGiveWhatTheyHold) {
  QTemporaryDir dir;
  const QString path = dir.filePath("odd.epub");
  // Unclosed tags and a missing package end tag must not stop the parsers. Item b has no href, so
  // its itemref yields no spine entry.
  ASSERT_TRUE(EpubBuilder()
                  .containerXml("<container><rootfile full-path='package.opf'></container>")
                  .opfPath("package.opf")
                  .packageXml("<package><manifest><item id='a' href='a.xhtml'><item id='b'/></manifest>"
                              "<spine><itemref idref='a'/><itemref idref='b'/></spine>")
                  .file("a.xhtml", "<p>only</p>")
                  .writeTo(path));
  const OpenedBook book = open(path);
  const auto opf = containerOpfPath(book.read("meta-inf/container.xml"));
  ASSERT_EQ(opf, "package.opf");
  const EpubPackage pkg = parseOpf(book.read(*opf));
  EXPECT_EQ(pkg.spine, QStringList({"a.xhtml"}));
  EXPECT_FALSE(pkg.title);
  EXPECT_FALSE(pkg.coverHref);
  EXPECT_EQ(extractXhtml(book.read(resolveHref(u"", pkg.spine[0]))).text, "only");

  // The path now holds another book, so it is opened afresh; the earlier index describes the first
  // one.
  ASSERT_TRUE(EpubBuilder().withoutContainer().writeTo(path));
  EXPECT_FALSE(open(path).byLowerName.contains("meta-inf/container.xml"));
}
