#pragma once

#include "core/util/errors.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace parvel {

// One record of a ZIP central directory.
struct ZipEntryInfo {
  QString name;      // decoded, "\" turned into "/"; folders end in "/"
  int method = 0;    // as stored: 0 stored, 8 deflate, others refused on extraction
  quint32 crc32 = 0; // of the uncompressed data
  quint64 compressedSize = 0;
  quint64 size = 0;
  quint64 localHeaderOffset = 0;
  quint64 centralHeaderOffset = 0; // of this record in the central directory
  // The name's bytes as stored, "\" turned into "/", kept only where `name`
  // is not a faithful reading of them (a flagged name that is not UTF-8, a
  // name no code page reads as real characters), so such a name can still
  // be given to the file system as the archive holds it.
  QByteArray storedName;

  bool isFolder() const { return name.endsWith(u'/'); }
  bool operator==(const ZipEntryInfo &) const = default;
};

// How entry names without the UTF-8 flag are read: `detect` for archives of
// any origin (see decodeZipEntryName), `utf8` where the format fixes UTF-8
// whatever the flag says (EPUB).
enum class ZipNames { detect, utf8 };

// The central directory of a ZIP file, in directory order. Reading never
// scans local headers; sizes from the file are checked against its length
// before anything is read or allocated.
struct ZipIndex {
  QList<ZipEntryInfo> entries;

  static ZipIndex readSync(const QString &path, ZipNames names = ZipNames::detect);
  // The same over an open, seekable device (used for in-memory data).
  static ZipIndex read(QIODevice &device, ZipNames names = ZipNames::detect);
};

// Entries larger than this are refused unless the caller passes a cap of its own.
inline constexpr quint64 kZipEntryCap = quint64(1) << 30;

// An entry whose declared size is above the caller's cap.
class ZipEntryTooLarge : public FormatError {
public:
  using FormatError::FormatError;
};

// The checked, uncompressed bytes of one entry listed from that file. Inflating
// stops as soon as the data would exceed the declared size.
QByteArray extractZipEntry(const QString &path, const ZipEntryInfo &entry, quint64 maxSize = kZipEntryCap);
QByteArray extractZipEntry(QIODevice &device, const ZipEntryInfo &entry, quint64 maxSize = kZipEntryCap);

// Buffers one thread keeps between entries. They only grow, so a thread
// extracting one entry after another keeps writing into the same warm pages
// rather than taking fresh ones from the system for each.
struct ZipScratch {
  QByteArray in, out;
};
// The same checks and bytes, in `scratch`: the view holds until it is used
// again.
QByteArrayView extractZipEntry(QIODevice &device, const ZipEntryInfo &entry, quint64 maxSize,
                               ZipScratch &scratch);

// Streams the uncompressed bytes of one entry to sink in chunks (at most
// 1 MiB each), checking the size as it goes and the CRC-32 at the end, so no
// entry is ever held whole. The checks are those of extractZipEntry; since
// the CRC is only known at the end, a caller whose call throws must discard
// what the sink received.
using ZipChunkSink = std::function<void(QByteArrayView chunk)>;
void streamZipEntry(QIODevice &device, const ZipEntryInfo &entry, const ZipChunkSink &sink);

// IEEE CRC-32.
quint32 crc32Bytes(QByteArrayView data);

// An entry name: UTF-8 (malformed sequences replaced) when the flag is set;
// without it ASCII as is, valid UTF-8 with a multi-byte sequence as UTF-8 (a
// CP949 Hangul name is almost never valid UTF-8), else strict CP949, else
// Latin-1.
QString decodeZipEntryName(QByteArrayView raw, bool utf8Flag);

// The name an entry is extracted under, as the archive holds it: `name`
// where that reads the stored bytes faithfully (UTF-8, the Unicode Path
// field, a legacy code page), else the stored bytes themselves, carried as
// core/util/native_names.h does.
QString zipEntryFileName(const ZipEntryInfo &entry);

// The name an Info-ZIP Unicode Path extra field (0x7075) gives for the raw
// header name, if the central record's extra data holds one of version 1
// whose CRC-32 matches the raw name (a mismatch means the name was changed
// by a tool that did not know the field).
std::optional<QString> unicodePathName(QByteArrayView extra, QByteArrayView rawName);

} // namespace parvel
