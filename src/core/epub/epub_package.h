#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace parvel {

// What an EPUB package document says the book is made of. Hrefs are as
// written in the manifest, relative to the package document's folder.
struct EpubPackage {
  std::optional<QString> title;
  std::optional<QString> creator;
  QStringList spine; // the XHTML documents of `pages`, in spine order
  // What each spine place shows, in spine order: the first item of the
  // item's fallback chain that the reader can show (an XHTML or SVG
  // document, a JPEG, PNG, GIF or WebP picture such as a comic's pages); the
  // chain is followed only past kinds it cannot show (a PSD, JSON or XML).
  // SVG documents count as pictures.
  struct Page {
    QString href;
    bool picture = false;
    bool svg = false;
    bool fallback = false; // reached through the item's fallback chain
    QStringList chain;     // the chain's other hrefs: links to them lead here
    // Laid out at a size of its own (pre-paginated), not reflowed: the
    // book's rendition:layout, or the spine item's own override.
    bool fixedLayout = false;
    bool operator==(const Page &) const = default;
  };
  QList<Page> pages;
  QStringList manifest; // every item's href, in manifest order
  std::optional<QString> ncxHref;
  std::optional<QString> navHref;
  std::optional<QString> coverHref;
  // The spine's page-progression-direction is "rtl": pages turn leftwards.
  bool rightToLeft = false;
  // The metadata's rendition:layout is "pre-paginated".
  bool fixedLayout = false;
};

// One table-of-contents entry; href as written, fragment included.
struct TocLink {
  QString href;
  QString title;
  bool operator==(const TocLink &) const = default;
};

// These read documents as text and never fail on missing parts: they give
// none, an empty list or what they found. They are not XML parsers; names
// match in any ASCII case and with or without a namespace prefix.

// The package document's path from META-INF/container.xml.
std::optional<QString> containerOpfPath(QStringView containerXml);
EpubPackage parseOpf(QStringView opf);
// EPUB 2 table of contents, flattened in document order.
QList<TocLink> parseNcxToc(QStringView ncx);
// EPUB 3 navigation document: the "toc" nav, else every link of the document.
QList<TocLink> parseNavToc(QStringView nav);

// The archive path an href points to from a base folder, without fragment:
// percent-decoded, "." and ".." applied (never above the top); an href that
// starts with "/" starts at the archive's root. Throws
// FormatError for a malformed percent escape or escapes that are not UTF-8.
QString resolveHref(QStringView baseFolder, QStringView href);
// Percent-decoding as UTF-8; "+" stays a plus sign. Throws like resolveHref.
QString percentDecode(QStringView text);

// The lower-cased archive paths of encrypted resources (META-INF/encryption.xml).
QSet<QString> encryptedUris(QStringView encryptionXml);

// The value of an attribute in the text of one tag, as written; the name
// matches in any ASCII case and also as the end of a longer name.
std::optional<QString> xmlAttr(QStringView tag, QStringView name);
// Character references: numeric ones and a small set of names; anything
// else, and references to characters XML does not allow, stay as written.
QString decodeEntities(QStringView text);
void decodeEntitiesInPlace(QString &text);
// The same, with the general entities a document declared: an internal
// one's text stands for it, an external one (never fetched) for nothing.
// Expansions past a bound stay as written.
void decodeEntitiesInPlace(QString &text, const QHash<QString, std::optional<QString>> &declared);
// One character reference at s[amp] == '&', read as decodeEntitiesInPlace
// reads it: the index of its ';' in semi (-1 when the text there is no
// reference) and the number of units it stands for, written to out (-1 when
// it stays as written).
int characterReferenceAt(QStringView s, qsizetype amp, qsizetype &semi, char16_t out[2]);
// Markup removed, references decoded, white space trimmed.
QString markupText(QStringView markup);
// Every run of white space as one space, none at the ends.
QString collapseSpace(QStringView text);
// The text of the first Dublin Core element "dc:<element>", none when empty.
std::optional<QString> dcText(QStringView opf, QStringView element);

} // namespace parvel
