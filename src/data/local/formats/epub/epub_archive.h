#pragma once

#include "core/archive/zip_reader.h"
#include "core/epub/xhtml_extract.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringView>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace parvel {

// Declared sizes above these are refused before anything is unpacked: the
// container, package document, NCX, navigation document and encryption list
// are small by nature.
inline constexpr quint64 kEpubMetaCap = quint64(4) << 20;
// A spine document: a UTF-8 document of at most this many bytes decodes to at
// most as many UTF-16 units, so it always fits the text limit and its decoded
// size is bounded before it is read.
inline constexpr quint64 kEpubDocumentCap = quint64(kMaxXhtmlChars);
// The whole text of a book, in UTF-16 units.
inline constexpr qint64 kMaxEpubTextChars = kMaxXhtmlChars;
// Bytes a spine document may take while it is unpacked, per declared byte:
// the raw bytes go before the text is marked; then two texts at a time (the
// passes' two buffers, then the marked text and the result), two bytes a unit.
inline constexpr quint64 kEpubDocumentCostPerByte = 4;
// What unpacking a book for the web view may write in all, by declared sizes.
inline constexpr quint64 kEpubUnpackTotalCap = quint64(1) << 30;
// What the documents being unpacked at once may take together.
inline constexpr quint64 kEpubUnpackBudget = quint64(256) << 20;

// Admits jobs in ticket order while their costs fit the budget together; a
// job costing more than the whole budget runs once nothing else does.
class UnpackBudget {
public:
  explicit UnpackBudget(quint64 total = kEpubUnpackBudget) : total_(total) {}
  // Waits for ticket's turn and for room; tickets start at 0 and every one
  // must be acquired (and released) exactly once.
  void acquire(std::size_t ticket, quint64 cost);
  void release(quint64 cost);
  quint64 peak() const;

private:
  const quint64 total_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t turn_ = 0;
  quint64 inFlight_ = 0, peak_ = 0;
};

// An EPUB file opened once for one load: its ZIP index and the entries by
// their lower-cased names (folders left out; of two names that differ only in
// letter case the later one counts).
class EpubArchive {
public:
  // Throws the file system's error or the ZIP reader's.
  explicit EpubArchive(const QString &path);

  const QString &path() const { return path_; }
  const QList<ZipEntryInfo> &entries() const { return index_.entries; }
  // Looks a path up in any letter case.
  const ZipEntryInfo *find(QStringView path) const;
  bool contains(QStringView path) const { return find(path) != nullptr; }
  // The entry as UTF-8 text (a leading byte-order mark dropped, malformed
  // sequences replaced); a missing one fails with a translated FormatError,
  // one declared above kEpubMetaCap with ZipEntryTooLarge.
  QString readText(const QString &path) const;
  QByteArray extract(const ZipEntryInfo &entry, quint64 maxSize = kZipEntryCap) const;
  // The entry in chunks (streamZipEntry), never held whole.
  void stream(const ZipEntryInfo &entry, const ZipChunkSink &sink) const;

private:
  QString path_;
  mutable QFile file_;
  ZipIndex index_;
  QHash<QString, qsizetype> byLowerName_;
};

// An entry's bytes as UTF-8 text: a leading byte-order mark dropped,
// malformed sequences replaced.
QString decodeEntryText(const QByteArray &bytes);
// The same text in `buffer`, which only ever grows: a thread that decodes one
// entry after another keeps writing into the same warm pages.
QStringView decodeEntryText(QByteArrayView bytes, QString &buffer);

// resolveHref, or none for an href whose percent escapes cannot be decoded.
std::optional<QString> tryResolveHref(QStringView baseFolder, QStringView href);
// The text before the last "/", or the empty text.
QString folderOf(QStringView path);

} // namespace parvel
