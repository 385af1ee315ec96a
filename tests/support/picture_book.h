#pragma once
// A comic built the way picture books are made: its pages are JPEG pictures
// straight in the spine, each with a fallback to an XHTML description of the
// page; one page is a PSD whose fallback is a PNG; the navigation document
// hides a sub-list, links one page by its description and labels another
// with a picture's alt text.

#include "support/epub_builder.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

namespace parvel::fixture {

struct PictureBook {
  EpubBuilder book;
  // The archive entries of the pictures the pages show, in spine order, and
  // the colour each page is filled with.
  QStringList pictures;
  QList<QColor> colours;
  // The contents as the book lists them: the title and the index of the
  // page it leads to.
  QList<QPair<QString, int>> contents;
  // Words of the descriptions, which no page shows.
  QString descriptionWord;
};

PictureBook comicWithFallbacks();

// A page picture: filled with the colour, with `stripes` light bars across it.
QByteArray comicPage(const char *format, QSize size, QColor colour, int stripes);

} // namespace parvel::fixture
