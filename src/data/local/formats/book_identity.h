#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace parvel {

// The library identity of any file or folder the library can hold, by its
// kind: an image folder's or an archive's page identity, a PDF's file hash,
// an EPUB's or a text file's content hash (with the detected encoding). None
// when it cannot be computed, whatever the failure; an EPUB without text has
// none here.
std::optional<QString> bookHashForPathSync(const QString &path);
// The same as a background job.
QCoro::Task<std::optional<QString>> bookHashForPath(QString path);

} // namespace parvel
