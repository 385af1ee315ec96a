#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace parvel {

struct XhtmlImage {
  qint64 offset = 0; // start of the empty line the image stands on
  QString src;       // as written (references decoded), relative to the document
  bool operator==(const XhtmlImage &) const = default;
};

struct XhtmlStyle {
  qint64 start = 0;
  qint64 end = 0; // exclusive, greater than start
  QString tag;    // "b", "i", "h1" … "h6"
  bool operator==(const XhtmlStyle &) const = default;
};

// One XHTML document as plain text: one line per block, with the offsets
// (UTF-16 units of `text`) of its images, element ids and styled runs.
struct XhtmlDoc {
  QString text;
  QList<XhtmlImage> images;       // document order
  QHash<QString, qint64> anchors; // id -> first visible character after it; first id wins
  QList<XhtmlStyle> styles;       // in the order the runs end
};

// Documents above this many UTF-16 units are refused.
inline constexpr qsizetype kMaxXhtmlChars = qsizetype(64) * 1024 * 1024;

// Throws FormatError for a document above kMaxXhtmlChars.
XhtmlDoc extractXhtml(QStringView xhtml);
// The same in the document's own buffer (no copy of it is kept).
XhtmlDoc extractXhtml(QString &&xhtml);
// The same text appended to `out`, so that many documents can be laid out
// into one buffer without a copy; the result's text stays empty and its
// offsets count from where `out` ended. On failure `out` may hold part of
// the document.
XhtmlDoc extractXhtmlInto(QStringView xhtml, QString &out);

// An SVG document's words: the text of each of its title and text elements,
// one line each, in document order. Throws like extractXhtml.
XhtmlDoc extractSvgText(QStringView svg);
// Whether an SVG document holds anything that draws: a shape, a path, a
// text, a picture or a use of another element. One that does is shown as
// its drawing; the words of one that does not are all it has.
bool svgDrawsSomething(QStringView svg);

// The layout on its own, from text carrying the marker characters U+0000
// (empty block), U+0001 (preformatted text k), U+0002 (image), U+0003 (id)
// and U+0004 (style) laid out into the result.
XhtmlDoc scanXhtmlMarkers(QStringView marked, const QStringList &preformatted);

} // namespace parvel
