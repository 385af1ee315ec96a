#pragma once

#include <QString>
#include <QStringView>

namespace parvel {

// contentHash(text), with the UTF-8 encoding on a thread of its own beside
// the digest, a few chunks ahead of it: the two cost about the same, and a
// long book's open waits for the hash (on the calling thread alone when no
// thread can be started).
QString pairedContentHash(QStringView text);

} // namespace parvel
