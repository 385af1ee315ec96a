#pragma once

// File names as the file system holds them, which on this platform are bytes
// that need not be UTF-8. A name is carried in a QString without loss: valid
// UTF-8 decodes as usual and every byte that is not part of a valid sequence
// becomes the lone surrogate U+DC00 + byte (which valid UTF-8 never yields),
// so nativePath(fromNativePath(b)) == b for every b. Such a QString must never
// reach QFile and friends (they would encode it lossily); every call on the
// file system goes through nativePath.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace parvel {

QString fromNativePath(QByteArrayView bytes);
QByteArray nativePath(QStringView path);

// True when the text carries bytes that are not UTF-8 (see above), so Qt's
// own file classes cannot reach it.
bool holdsForeignBytes(QStringView path);

// A name or path as it is shown: what cannot be shown faithfully, or would
// mislead, is written as an escape: bytes that are not UTF-8 as "\xff",
// control characters as "\n", "\t", "\x1b" (C1 controls as "\u0085", so
// "\x85" is always the byte), line and paragraph separators, direction marks,
// embeddings, overrides and isolates as "\u202e", and a backslash of the name
// itself as "\\". So each shown text stands for one name: nameFromShown
// gives it back.
QString shownName(QStringView name);

// The name a shown text stands for: every escape that shownName writes is
// turned back into its character or byte; a backslash that starts no such
// escape is kept as it is (a name typed by hand).
QString nameFromShown(QStringView shown);

} // namespace parvel
