#pragma once

#include <QString>

namespace parvel::thumbs {

// "thumbs" below the support folder: one sub-folder per book hash.
QString rootDir(const QString &supportPath);
// The thumbnail folder of one book.
QString dirFor(const QString &supportPath, const QString &key);

// Deletes the key's thumbnail folder with everything in it when it exists.
// A key that is not a book hash is refused before anything is touched (false);
// other failures are ignored. Links inside are removed, never followed.
bool deleteFor(const QString &supportPath, const QString &key);

} // namespace parvel::thumbs
