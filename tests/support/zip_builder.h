#pragma once
// Builds ZIP files in memory for tests: stored and deflated entries, ZIP64
// records, names in any encoding, data descriptors, comments, and lies in
// any header field.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace parvel::fixture {

// Central-directory fields written as 0xFFFFFFFF, their values moving into a
// ZIP64 extra block (in the order size, compressed size, offset).
enum Zip64Field : unsigned { kZip64Size = 1, kZip64Compressed = 2, kZip64Offset = 4, kZip64All = 7 };

struct ZipFixtureEntry {
  QByteArray name;             // raw bytes as stored
  QByteArray data;             // the uncompressed content
  int method = 8;              // 0 stored, 8 deflated; any other number stores the bytes under that method
  bool utf8Flag = true;        // general purpose bit 11
  bool dataDescriptor = false; // zero sizes and CRC in the local header, a descriptor after the data
  unsigned zip64Fields = 0;    // Zip64Field bits
  std::optional<QByteArray> compressed; // stored bytes as given instead of deflating `data`
  // Values written into the central directory in place of the true ones.
  std::optional<quint32> crc;
  std::optional<quint64> size;
  std::optional<quint64> compressedSize;
  std::optional<quint64> localHeaderOffset;
  std::optional<quint16> zip64BlockSize; // the ZIP64 block's declared data size
  QByteArray extraBefore;                // extra-field bytes before the ZIP64 block
  // Unix mode bits (a link: S_IFLNK | 0777), written as a Unix archiver does.
  std::optional<quint32> unixMode;
  QByteArray comment;
};

// Where the records landed in the built file.
struct ZipLayout {
  QList<qint64> localHeaders;
  QList<qint64> centralRecords;
  qint64 centralDirectory = 0;
  qint64 centralSize = 0;
  qint64 zip64Record = -1;
  qint64 zip64Locator = -1;
  qint64 eocd = 0;
  qint64 end = 0;
};

class ZipBuilder {
public:
  ZipBuilder &stored(const QString &name, const QByteArray &data);
  ZipBuilder &deflated(const QString &name, const QByteArray &data);
  ZipBuilder &folder(const QString &name);
  ZipBuilder &add(ZipFixtureEntry entry);

  ZipBuilder &prefix(const QByteArray &bytes);  // before the first local header
  ZipBuilder &comment(const QByteArray &bytes); // the archive comment (length written as is)
  ZipBuilder &trailer(const QByteArray &bytes); // after the comment, not counted by it
  // A ZIP64 end record and locator, with the EOCD's fields saturated.
  ZipBuilder &zip64End(bool on = true);
  // Values written in place of the true entry count, directory size and offset
  // (into the ZIP64 record when there is one, else into the EOCD).
  ZipBuilder &count(quint64 n);
  ZipBuilder &centralSize(quint64 n);
  ZipBuilder &centralOffset(quint64 n);
  ZipBuilder &locatorTarget(quint64 offset); // where the ZIP64 locator points

  QByteArray build(ZipLayout *layout = nullptr) const;
  // Writes the archive; false when the file cannot be written.
  bool writeTo(const QString &path, ZipLayout *layout = nullptr) const;

private:
  QList<ZipFixtureEntry> entries_;
  QByteArray prefix_, comment_, trailer_;
  bool zip64End_ = false;
  std::optional<quint64> count_, centralSize_, centralOffset_, locatorTarget_;
};

QByteArray rawDeflate(QByteArrayView data, int level = -1);
// A deflated entry of head, `times` copies of chunk, then tail, compressed as
// it is produced so that entries of gigabytes cost little memory and time; its
// central record carries the true size and CRC (the local header does not).
ZipFixtureEntry repeatedEntry(const QByteArray &name, QByteArrayView head, QByteArrayView chunk, qint64 times,
                              QByteArrayView tail);
// A text in the Korean code page (windows-949-2000).
QByteArray cp949Bytes(const QString &text);

} // namespace parvel::fixture
