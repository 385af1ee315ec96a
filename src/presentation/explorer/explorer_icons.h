/*
 * Picks the glyph and the colour an entry is painted with, from its folder flag, its link state
 * and the class of its name. The list's delegate asks forEntry and then inkForEntry for a row;
 * other glyphs here go straight to buttons and menus.
 */
#pragma once
// The explorer's glyphs of the application's icon font, and their colours.

#include "application/explorer/explorer_rules.h"
#include "presentation/ui/icons.h"

#include <QColor>
#include <QList>

namespace parvel {

// Ink of the favourite star in the list, on the toolbar and in the favourites menu.
inline const QColor kAmber = QColor(0xFF, 0xC1, 0x07);
inline const QColor kPdfRed = QColor(0xD3, 0x2F, 0x2F);

namespace explorerIcons {

// Code points of the Material Icons font, named as there.
inline constexpr Icon folder = Icon(0xe2c7);
inline constexpr Icon description = Icon(0xe873);
inline constexpr Icon pictureAsPdf = Icon(0xe415);
inline constexpr Icon folderZip = Icon(0xe149); // "archive"
inline constexpr Icon image = Icon(0xe3f4);
inline constexpr Icon insertDriveFile = Icon(0xe24d);
inline constexpr Icon linkOff = Icon(0xe16f);
inline constexpr Icon arrowUpward = Icon(0xe5d8);
inline constexpr Icon star = Icon(0xe838);
inline constexpr Icon starBorder = Icon(0xe83a);
inline constexpr Icon drive = Icon(0xe1db); // "storage"
inline constexpr Icon contentPaste = Icon(0xe14f);
inline constexpr Icon contentCopy = Icon(0xe14d);
inline constexpr Icon contentCut = Icon(0xe14e);
inline constexpr Icon filterList = Icon(0xe152);
inline constexpr Icon sort = Icon(0xe164);
inline constexpr Icon selectAll = Icon(0xe162);
inline constexpr Icon unarchive = Icon(0xe169);
inline constexpr Icon close = Icon(0xe5cd);
inline constexpr Icon menuBook = Icon(0xea19);

// Written out by hand and built on the first call: a glyph added above has to be added here as
// well.
inline const QList<Icon> &all() {
  static const QList<Icon> list = {
      folder,      description, pictureAsPdf, folderZip, image,        insertDriveFile, linkOff,
      arrowUpward, star,        starBorder,   drive,     contentPaste, contentCopy,     contentCut,
      filterList,  sort,        selectAll,    unarchive, close,        menuBook};
  return list;
}

// The order matters: a folder named "a.zip" keeps the folder glyph, and a dangling link shows as
// broken whatever its name says.
inline Icon forEntry(const explorer::Entry &e) {
  if (e.isDir)
    return folder;
  if (e.dangling)
    return linkOff;
  const QString c = explorer::classOf(e.name);
  if (c == u"pdf")
    return pictureAsPdf;
  if (c == u"txt")
    return description;
  if (c == u"zip")
    return folderZip;
  if (c == u"epub")
    return menuBook;
  if (c == u"image")
    return image;
  return insertDriveFile;
}

// Folders are excluded first, so a folder named "a.pdf" keeps the normal ink.
inline QColor inkForEntry(const explorer::Entry &e, const QColor &normal) {
  return !e.isDir && explorer::classOf(e.name) == u"pdf" ? kPdfRed : normal;
}

} // namespace explorerIcons

} // namespace parvel
