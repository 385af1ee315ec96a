#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace parvel {

// The identity of a PDF book: the SHA-256 of the whole file as 64 lower-case
// hex digits, computed in a background job. The file is streamed, never read
// whole into memory.
QCoro::Task<QString> pdfFileHash(QString path);
// The same on the calling thread.
QString fileSha256Hex(const QString &path);

} // namespace parvel
