#pragma once

#include "data/local/formats/loader_types.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace parvel {

// Unpacks an EPUB for the web view into its own folder under
// "<cacheDir>/epub" (once per source package: the folder's ".done" marker
// records which one) and returns
// its spine documents and table of contents. Entry names that could leave the
// folder are not written. Throws the ZIP reader's and the file system's
// errors and FormatError for a package that is not an EPUB or names no
// spine document present in it.
ExtractedEpub extractEpubSync(const QString &path, const QString &cacheDir, const QString &bookHash);
QCoro::Task<ExtractedEpub> extractEpub(QString path, QString cacheDir, QString bookHash);

// The folder of the book unpacked from that file: "<hash>-<key>", the key
// a digest of the package (its length and directory), so two packages of
// the same text (two editions) never share one while copies of one file do.
// Throws the ZIP reader's errors.
QString epubBookFolder(const QString &cacheDir, const QString &bookHash, const QString &path);
inline constexpr const char16_t *kEpubDoneMarker = u".done";

// The staging folders that unpackings stopped midway (a killed process) left
// in "<cacheDir>/epub": real folders named as this code names them
// ("<hash>-<key>.part-XXXXXX", or "<hash>.part-XXXXXX" of the earlier
// layout), never a link or anything else. Listed before any unpacking of
// this process starts, so none of its own is among them.
QStringList leftoverEpubUnpackings(const QString &cacheDir);
// Removes those folders without following a link inside them; the number
// removed (a folder that cannot be removed is logged and stays).
int removeEpubUnpackingsSync(const QStringList &folders);

} // namespace parvel
