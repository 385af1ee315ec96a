// Writes small, valid starting inputs for the fuzz targets into
// <dir>/<target>/, built by the same fixture builders as the tests.
#include "support/epub_builder.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>

#include <cstdio>

using namespace parvel::fixture;

namespace {

// Replaces an earlier seed of the same number, so a rerun into the same folder leaves no old bytes
// behind; the first ZIP lands in zip_reader/seed_0.
void write(const QString &dir, const QString &target, int n, const QByteArray &bytes) {
  QDir().mkpath(dir + u'/' + target);
  QFile f(QStringLiteral("%1/%2/seed_%3").arg(dir, target).arg(n));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    f.write(bytes);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);

  const QByteArray text = QByteArray("page text ").repeated(40);
  // Each archive leads the reader down another path: a folder entry, a ZIP64 end record, ZIP64
  // fields and a data descriptor on single entries, a CP949 name without the UTF-8 flag, and a
  // whole EPUB.
  const QList<QByteArray> zips = {
      ZipBuilder().stored("a.txt", "hello").deflated("dir/b.jpg", text).folder("dir").build(),
      ZipBuilder().stored("x", "1").deflated("y", text).zip64End().build(),
      ZipBuilder()
          .add({.name = "big", .data = text, .method = 8, .zip64Fields = kZip64All})
          .add({.name = "dd", .data = text, .method = 8, .dataDescriptor = true})
          .build(),
      ZipBuilder()
          .add({.name = cp949Bytes(QString::fromUtf8("한글/001.png")),
                .data = "x",
                .method = 0,
                .utf8Flag = false})
          .comment("archive comment")
          .build(),
      EpubBuilder().chapter("c.xhtml", EpubBuilder::xhtml("<p>x</p>")).build(),
  };
  // The list position becomes the seed number, so an entry added in the middle renames the seeds
  // after it.
  for (int i = 0; i < zips.size(); ++i)
    write(dir, "zip_reader", i, zips[i]);

  EpubBuilder book;
  book.title("T &amp; U").creator("C").chapter("Text/c1.xhtml", "<p/>").cover("i/c.jpg", "x");
  // The target runs all its readers on each input, so one list can mix document kinds. They
  // include a nested navPoint, a fragment, %20 in paths, a landmarks nav ahead of the toc one, and
  // a URI with capitals, which the target expects back in lower case.
  const QList<QByteArray> packages = {
      book.generatedPackage().toUtf8(),
      "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
      "media-type=\"x\"/></rootfiles></container>",
      "<ncx><navMap><navPoint><navLabel><text>One</text></navLabel><content src=\"c1.xhtml#a\"/>"
      "<navPoint><navLabel><text>Two</text></navLabel><content "
      "src=\"c%202.xhtml\"/></navPoint></navPoint></navMap></ncx>",
      "<html><body><nav epub:type=\"landmarks\"><a href=\"x\">X</a></nav><nav epub:type=\"toc\"><ol>"
      "<li><a href=\"../Text/c1.xhtml\">Chapter <b>1</b></a></li></ol></nav></body></html>",
      "<encryption><enc:EncryptedData><enc:CipherData><enc:CipherReference URI=\"./OEBPS/a%20b.xhtml\"/>"
      "</enc:CipherData></enc:EncryptedData></encryption>",
  };
  for (int i = 0; i < packages.size(); ++i)
    write(dir, "epub_package", i, packages[i]);

  // Covers named and numeric entities, script text with a bare "<", CRLF inside pre, an empty
  // block and a prefixed image element.
  const QList<QByteArray> documents = {
      EpubBuilder::xhtml("<h1 id=\"c\">Title</h1><p>Some <b>bold</b> and <i>italic</i>&nbsp;text.</p>"
                         "<p><img src=\"../i/a.png\"/></p><p>&#x41;&amp;&shy;</p>")
          .toUtf8(),
      "<html><head><style>p{}</style><script>a<b</script></head><body><!-- c --><pre>  x\r\n  y</pre>"
      "<div> <br/> </div><table><tr><td>a</td><td>b</td></tr></table><svg:image "
      "xlink:href=\"s.png\"/></body></html>",
  };
  for (int i = 0; i < documents.size(); ++i)
    write(dir, "xhtml_extract", i, documents[i]);

  // The target tries every reader on each object and takes arrays element by element, so the third
  // record can carry highlight and series fields together.
  const QList<QByteArray> records = {
      R"({"book_hash":"h","title":"T","book_type":"epub","char_count":3,"encoding":"cp949","has_file":1,)"
      R"("reading_dir":null,"deleted":0,"updated_at":"2024-01-02T03:04:05Z"})",
      R"([{"book_hash":"h","char_offset":12,"page_index":null,"scroll_ratio":0.5,"device_name":"d",)"
      R"("updated_at":"2024-01-02T03:04:05.123Z"},{"id":"b","book_hash":"h","char_offset":1,"preview":"p",)"
      R"("memo":"m","deleted":1,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-01T00:00:00Z"}])",
      R"({"id":"s","book_hash":"h","start_off":1,"end_off":4,"color":2,"preview":"x","title":"S",)"
      R"("unit_count":3,"last_unit_index":1,"last_unit_name":"v1","last_unit_hash":"h","deleted":0,)"
      R"("created_at":"2024-01-01T00:00:00+09:00","updated_at":"2024-01-01T00:00:00Z"})",
  };
  for (int i = 0; i < records.size(); ++i)
    write(dir, "sync_records", i, records[i]);

  // The two leading bytes are the book's sizes modulo 8: 4 spine files and 3 contents entries, so
  // index 2 is in range while 1.5 is no whole index. Neither byte may be zero here, because
  // QByteArray reads a C string only up to its first zero byte.
  const QList<QByteArray> messages = {
      "\x04\x03{\"act\":\"goto\",\"i\":2}",
      "\x04\x03{\"act\":\"toc\",\"i\":1.5}",
      "\x04\x03{\"act\":\"scroll\",\"r\":0.25}",
      "\x04\x03{\"act\":\"menu\",\"on\":true}",
      "\x04\x03{\"act\":\"next\"}",
  };
  for (int i = 0; i < messages.size(); ++i)
    write(dir, "web_page_message", i, messages[i]);

  // One text per helper: headings for the extract reader, broken lines with a run of blank ones
  // for the line merge, and dots inside "Mr." and "3.50" for the sentence split.
  const QList<QByteArray> texts = {
      "= English =\n== Noun ==\nword\n=== Etymology ===\nfrom old\n\n\n",
      "첫 줄이 페이지 너비에서\n끊겼다.\n「새 문단」\n1. 목록\n\n\n\n끝…”",
      "Mr. Smith paid 3.50 dollars! Really?\" Yes.\n一句。二句！三句？",
  };
  for (int i = 0; i < texts.size(); ++i)
    write(dir, "text_helpers", i, texts[i]);
  return 0;
}
