/*
 * Collects the parts of an EPUB through chained setters and turns them into archive bytes in one
 * const step. The setters only record what they are given; nothing is checked, so a test can build
 * a broken book as easily as a sound one. Manifest items are kept in call order, which becomes the
 * order of the manifest, of the spine and of the archive entries. The package text is derived from
 * that list when the archive is built, so setters may come in a free order before it, and building
 * twice gives the same content.
 */
#include "support/epub_builder.h"

#include <QFile>

namespace parvel::fixture {

namespace {
// Turns <, >, & and the double quote into entities, so the result fits both element text and the
// double-quoted attributes used below.
QString escaped(const QString &s) {
  return s.toHtmlEscaped();
}
} // namespace

EpubBuilder &EpubBuilder::title(const QString &t) {
  title_ = t;
  return *this;
}
EpubBuilder &EpubBuilder::creator(const QString &c) {
  creator_ = c;
  return *this;
}
EpubBuilder &EpubBuilder::opfPath(const QString &path) {
  opfPath_ = path;
  return *this;
}
EpubBuilder &EpubBuilder::chapter(const QString &href, const QString &xhtml) {
  // The id takes the current length of the shared item list, so ids stay unique across kinds: a
  // chapter, a resource and a nav added in turn become c0, r1 and nav2. The last flag puts the
  // item in the spine.
  items_.append(
      {QStringLiteral("c%1").arg(items_.size()), href, "application/xhtml+xml", {}, xhtml.toUtf8(), true});
  return *this;
}
EpubBuilder &EpubBuilder::resource(const QString &href, const QByteArray &bytes, const QString &mediaType) {
  items_.append({QStringLiteral("r%1").arg(items_.size()), href, mediaType, {}, bytes, false});
  return *this;
}
EpubBuilder &EpubBuilder::cover(const QString &href, const QByteArray &bytes, const QString &mediaType) {
  items_.append({QStringLiteral("cover%1").arg(items_.size()), href, mediaType, "cover-image", bytes, false});
  return *this;
}
EpubBuilder &EpubBuilder::nav(const QString &href, const QList<Link> &links) {
  QString list;
  for (const Link &l : links)
    list += QStringLiteral("<li><a href=\"%1\">%2</a></li>\n").arg(escaped(l.first), escaped(l.second));
  // The list markup passes through xhtml() unescaped as body, which is why each link was escaped
  // above.
  const QString doc = xhtml(QStringLiteral("<nav epub:type=\"toc\"><ol>\n%1</ol></nav>").arg(list));
  items_.append({QStringLiteral("nav%1").arg(items_.size()), href, "application/xhtml+xml", "nav",
                 doc.toUtf8(), false});
  return *this;
}
EpubBuilder &EpubBuilder::ncx(const QString &href, const QList<Link> &links) {
  QString points;
  int n = 0;
  for (const Link &l : links) {
    ++n;
    // The number is filled in first and lands in both %1 places. The title and address then go in
    // together in one pass, so a title that contains "%3" is kept as text.
    points += QStringLiteral("<navPoint id=\"p%1\" playOrder=\"%1\"><navLabel><text>%2</text></navLabel>"
                             "<content src=\"%3\"/></navPoint>\n")
                  .arg(n)
                  .arg(escaped(l.second), escaped(l.first));
  }
  const QString doc =
      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                     "<navMap>\n%1</navMap>\n</ncx>\n")
          .arg(points);
  // Taken before the append so that the number matches the item's position. The spine's toc
  // attribute names this id; a second call leaves both files in the manifest but points toc at the
  // later one.
  ncxId_ = QStringLiteral("ncx%1").arg(items_.size());
  items_.append({*ncxId_, href, "application/x-dtbncx+xml", {}, doc.toUtf8(), false});
  return *this;
}
EpubBuilder &EpubBuilder::encrypted(const QString &archivePath) {
  // Only lists the path, counted from the archive root and not from the package folder. The
  // entry's own bytes are left as they are.
  encrypted_.append(archivePath);
  return *this;
}
EpubBuilder &EpubBuilder::file(const QString &archivePath, const QByteArray &bytes) {
  files_.append({archivePath, bytes});
  return *this;
}
EpubBuilder &EpubBuilder::entry(const ZipFixtureEntry &spec) {
  raw_.append(spec);
  return *this;
}
EpubBuilder &EpubBuilder::containerXml(const QString &xml) {
  container_ = xml;
  return *this;
}
EpubBuilder &EpubBuilder::packageXml(const QString &xml) {
  package_ = xml;
  return *this;
}
EpubBuilder &EpubBuilder::withoutContainer() {
  noContainer_ = true;
  return *this;
}

EpubBuilder &EpubBuilder::pageProgression(const QString &direction) {
  progression_ = direction;
  return *this;
}

QString EpubBuilder::opfFolder() const {
  // "OEBPS/content.opf" gives "OEBPS"; a bare "content.opf" gives an empty string, which build()
  // takes as the archive root.
  const qsizetype slash = opfPath_.lastIndexOf(u'/');
  return slash < 0 ? QString() : opfPath_.left(slash);
}

QString EpubBuilder::generatedPackage() const {
  QString manifest, spine;
  for (const Item &i : items_) {
    manifest +=
        QStringLiteral("    <item id=\"%1\" href=\"%2\" media-type=\"%3\"%4/>\n")
            .arg(i.id, escaped(i.href), i.mediaType,
                 i.properties.isEmpty() ? QString() : QStringLiteral(" properties=\"%1\"").arg(i.properties));
    // Spine order is therefore the order of the chapter() calls.
    if (i.spine)
      spine += QStringLiteral("    <itemref idref=\"%1\"/>\n").arg(i.id);
  }
  QString meta = QStringLiteral("    <dc:title>%1</dc:title>\n").arg(escaped(title_));
  if (creator_)
    meta += QStringLiteral("    <dc:creator>%1</dc:creator>\n").arg(escaped(*creator_));
  // All four parts go in with one arg() call, so an address such as "a%20b.xhtml" inside the
  // manifest is not taken for a place marker.
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">\n"
             "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n%1  </metadata>\n"
             "  <manifest>\n%2  </manifest>\n"
             "  <spine%3>\n%4  </spine>\n"
             "</package>\n")
      .arg(meta, manifest,
           (ncxId_ ? QStringLiteral(" toc=\"%1\"").arg(*ncxId_) : QString()) +
               (progression_ ? QStringLiteral(" page-progression-direction=\"%1\"").arg(*progression_)
                             : QString()),
           spine);
}

QByteArray EpubBuilder::build() const {
  ZipBuilder zip;
  // The EPUB container format wants this entry first and uncompressed, so it is added before all
  // others.
  zip.stored(QStringLiteral("mimetype"), "application/epub+zip");
  // withoutContainer() wins over a text set with containerXml().
  if (!noContainer_) {
    const QString container =
        container_.value_or(QStringLiteral("<?xml version=\"1.0\"?>\n"
                                           "<container version=\"1.0\" "
                                           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                                           "  <rootfiles><rootfile full-path=\"%1\" "
                                           "media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
                                           "</container>\n")
                                .arg(escaped(opfPath_)));
    zip.deflated(QStringLiteral("META-INF/container.xml"), container.toUtf8());
  }
  if (!encrypted_.isEmpty()) {
    QString refs;
    for (const QString &p : encrypted_)
      refs += QStringLiteral("  <enc:EncryptedData><enc:CipherData><enc:CipherReference URI=\"%1\"/>"
                             "</enc:CipherData></enc:EncryptedData>\n")
                  .arg(escaped(p));
    zip.deflated(QStringLiteral("META-INF/encryption.xml"),
                 QStringLiteral("<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
                                "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">\n%1</encryption>\n")
                     .arg(refs)
                     .toUtf8());
  }
  // A text set with packageXml() replaces only the document; the recorded items are still written
  // below.
  zip.deflated(opfPath_, package_.value_or(generatedPackage()).toUtf8());
  const QString folder = opfFolder();
  // The same href as in the manifest, put under the package folder: "OEBPS" and "c1.xhtml" give
  // "OEBPS/c1.xhtml".
  for (const Item &i : items_)
    zip.deflated(folder.isEmpty() ? i.href : folder + u'/' + i.href, i.bytes);
  for (const auto &f : files_)
    zip.deflated(f.first, f.second);
  for (const ZipFixtureEntry &spec : raw_)
    zip.add(spec);
  return zip.build();
}

bool EpubBuilder::writeTo(const QString &path) const {
  QFile f(path);
  // Truncate drops what an older file at this path held. A failed open or a short write gives
  // false.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  const QByteArray bytes = build();
  return f.write(bytes) == bytes.size();
}

QString EpubBuilder::xhtml(const QString &body, const QString &title) {
  // The title is escaped but the body goes in verbatim, so the caller must supply well-formed
  // markup.
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
             "<head><title>%1</title></head>\n<body>\n%2\n</body>\n</html>\n")
      .arg(escaped(title), body);
}

} // namespace parvel::fixture
