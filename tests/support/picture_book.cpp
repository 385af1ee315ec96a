/*
 * Builds a six-page comic EPUB together with the answers a test should get from reading it.
 * comicWithFallbacks() adds each page's files to the archive while growing the manifest and spine
 * strings, then writes the package document from them and adds the navigation document. The
 * pictures, colours and contents lists are filled by hand alongside, so a change to the book's
 * markup needs the matching change there. comicPage() draws and encodes every real picture in the
 * book.
 */
#include "support/picture_book.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

namespace parvel::fixture {

QByteArray comicPage(const char *format, QSize size, QColor colour, int stripes) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  {
    QPainter p(&image);
    // Bars and gaps share one height: 512 pixels with 3 stripes gives 512 / 7 = 73, so the bars
    // start at 73, 219 and 365. The painter's block closes before the image is saved.
    const int band = size.height() / (2 * stripes + 1);
    for (int i = 0; i < stripes; ++i)
      p.fillRect(QRect(size.width() / 8, band * (2 * i + 1), size.width() * 3 / 4, band),
                 QColor(240, 240, 230));
  }
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, 90);
  return out;
}

PictureBook comicWithFallbacks() {
  PictureBook b;
  b.descriptionWord = QStringLiteral("장면설명");
  // One colour per page, read as colours[i - 1] in the loop, so the list must cover all six pages.
  b.colours = {QColor(0xB0, 0x30, 0x30), QColor(0x30, 0x70, 0xB0), QColor(0x30, 0x90, 0x50),
               QColor(0x90, 0x60, 0x20), QColor(0x70, 0x30, 0x90), QColor(0x20, 0x80, 0x80)};
  QString manifest, spine;
  for (int i = 1; i <= 6; ++i) {
    // Manifest links are written without the OEBPS/ prefix that the archive entries carry.
    const QString desc = QStringLiteral("text/p%1.xhtml").arg(i);
    b.book.file(QStringLiteral("OEBPS/") + desc,
                EpubBuilder::xhtml(
                    QStringLiteral("<p>%1 %2: 인물이 창가에 서 있다.</p>").arg(b.descriptionWord).arg(i))
                    .toUtf8());
    if (i < 6) {
      const QString jpg = QStringLiteral("image/p%1.jpg").arg(i);
      // The first arg(i) fills both places marked %1, so picture p3 falls back to description d3.
      // Only page 1 gets the cover-image property.
      manifest +=
          QStringLiteral("<item id=\"p%1\" href=\"%2\" media-type=\"image/jpeg\" fallback=\"d%1\"%3/>\n")
              .arg(i)
              .arg(jpg, i == 1 ? QStringLiteral(" properties=\"cover-image\"") : QString());
      b.book.file(QStringLiteral("OEBPS/") + jpg, comicPage("JPEG", QSize(360, 512), b.colours[i - 1], i));
      b.pictures.append(QStringLiteral("OEBPS/") + jpg);
    } else {
      // A page kept as the artist's PSD, shown through its PNG.
      manifest += QStringLiteral(
          "<item id=\"p6\" href=\"image/p6.psd\" media-type=\"image/vnd.adobe.photoshop\" "
          "fallback=\"p6png\"/>\n"
          "<item id=\"p6png\" href=\"image/p6.png\" media-type=\"image/png\" fallback=\"d6\"/>\n");
      // The explicit length of 6 keeps the zero byte inside the literal, which would otherwise end
      // the string. Only a signature and filler are stored, so the picture has to come from the
      // PNG; the chain runs p6, p6png, d6.
      b.book.file(QStringLiteral("OEBPS/image/p6.psd"), QByteArray("8BPS\x00\x01", 6) + QByteArray(64, '\0'));
      b.book.file(QStringLiteral("OEBPS/image/p6.png"), comicPage("PNG", QSize(360, 512), b.colours[5], 6));
      // Lists the PNG and not the PSD, because pictures names what a page shows.
      b.pictures.append(QStringLiteral("OEBPS/image/p6.png"));
    }
    // Descriptions are in the manifest but not in the spine, so they are reachable only as
    // fallbacks or through links.
    manifest += QStringLiteral("<item id=\"d%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>\n")
                    .arg(i)
                    .arg(desc);
    spine += QStringLiteral("<itemref idref=\"p%1\"/>").arg(i);
  }
  manifest += QStringLiteral(
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
      "<item id=\"t5\" href=\"image/title5.png\" media-type=\"image/png\"/>\n");
  b.book.file(QStringLiteral("OEBPS/image/title5.png"), comicPage("PNG", QSize(120, 30), Qt::black, 1));
  // The right-to-left direction leaves the spine itself in the order p1 to p6. Both strings go
  // into one arg() call, so text inserted for %1 is not searched for %2.
  b.book.packageXml(
      QStringLiteral(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\" "
          "prefix=\"rendition: http://www.idpf.org/vocab/rendition/#\">\n"
          "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
          "<dc:identifier id=\"uid\">urn:uuid:6f1c1d2e-5b7a-4c1e-9a54-0c0ffee0c0de</dc:identifier>"
          "<dc:title>창가의 고양이</dc:title><dc:language>ko</dc:language>"
          "<meta property=\"rendition:layout\">pre-paginated</meta></metadata>\n"
          "<manifest>\n%1</manifest>\n<spine page-progression-direction=\"rtl\">%2</spine>\n</package>\n")
          .arg(manifest, spine));
  // The entries differ on purpose in how they reach a page: a nested hidden list, a link to page
  // 4's description, a label made only of an image with alt text, and a hidden item pointing at
  // the PSD.
  b.book.file(
      QStringLiteral("OEBPS/nav.xhtml"),
      QStringLiteral(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html>\n"
          "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
          "<head><title>차례</title></head><body>\n"
          "<nav epub:type=\"toc\" id=\"toc\"><h1>차례</h1><ol>\n"
          "<li><a href=\"image/p1.jpg\">표지</a></li>\n"
          "<li><a href=\"image/p2.jpg\">첫째 이야기</a>\n"
          "  <ol hidden=\"hidden\"><li><a href=\"image/p3.jpg\">첫째 이야기 둘째 장</a></li></ol></li>\n"
          "<li><a href=\"text/p4.xhtml\">둘째 이야기</a></li>\n"
          "<li><a href=\"image/p5.jpg\"><img src=\"image/title5.png\" alt=\"셋째 이야기\"/></a></li>\n"
          "<li hidden=\"\"><a href=\"image/p6.psd\">뒷이야기</a></li>\n"
          "</ol></nav>\n"
          "<nav epub:type=\"page-list\" hidden=\"hidden\"><ol><li><a href=\"image/p1.jpg\">1</a></li>"
          "<li><a href=\"image/p2.jpg\">2</a></li></ol></nav>\n"
          "</body></html>\n")
          .toUtf8());
  // Flat and in document order, hidden entries included, with zero-based page indexes: the link to
  // text/p4.xhtml counts as page 3. Entries of the page-list navigation are left out.
  b.contents = {{QStringLiteral("표지"), 0},
                {QStringLiteral("첫째 이야기"), 1},
                {QStringLiteral("첫째 이야기 둘째 장"), 2},
                {QStringLiteral("둘째 이야기"), 3},
                {QStringLiteral("셋째 이야기"), 4},
                {QStringLiteral("뒷이야기"), 5}};
  return b;
}

} // namespace parvel::fixture
