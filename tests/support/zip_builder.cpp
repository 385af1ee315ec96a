/*
 * Assembles a ZIP archive byte by byte, either a sound one or one whose directory contradicts its
 * contents. The chained calls only record entries and settings; nothing is laid out until build,
 * so their order matters only among the entries. build writes local headers and data while
 * collecting the central directory in a second buffer, then appends that directory and the end
 * records. True figures are computed first, and a caller's override replaces them in the directory
 * or end records alone.
 */
#include "support/zip_builder.h"

#include <QFile>

#include <unicode/ucnv.h>
#include <zlib.h>

namespace parvel::fixture {

namespace {

// ZIP numbers are little-endian, so the low byte goes first, and bits above 15 are dropped:
// 0x12345 is written as 45 23. The wider writers build on this one and inherit its order.
void put16(QByteArray &out, quint64 v) {
  out.append(char(v & 0xFF));
  out.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray &out, quint64 v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(QByteArray &out, quint64 v) {
  put32(out, v & 0xFFFFFFFFu);
  put32(out, v >> 32);
}

constexpr quint64 kSat32 = 0xFFFFFFFFu;

} // namespace

// Negative window bits give a bare deflate stream without zlib's header and checksum, the form ZIP
// stores. deflateBound sizes the buffer so that one Z_FINISH call completes the stream.
QByteArray rawDeflate(QByteArrayView data, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
  zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  zs.avail_in = uInt(data.size());
  zs.next_out = reinterpret_cast<Bytef *>(out.data());
  zs.avail_out = uInt(out.size());
  deflate(&zs, Z_FINISH);
  out.truncate(qsizetype(zs.total_out));
  deflateEnd(&zs);
  return out;
}

ZipFixtureEntry repeatedEntry(const QByteArray &name, QByteArrayView head, QByteArrayView chunk, qint64 times,
                              QByteArrayView tail) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  QByteArray out;
  uLong crc = crc32_z(0, nullptr, 0);
  quint64 size = 0;
  // Deflate state, CRC and length carry over from part to part, so the result is one stream over
  // the joined content: a 1-byte head, a 2-byte chunk three times and a 1-byte tail give size 8.
  auto feed = [&](QByteArrayView part, int flush) {
    crc = crc32_z(crc, reinterpret_cast<const Bytef *>(part.data()), size_t(part.size()));
    size += quint64(part.size());
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(part.data()));
    zs.avail_in = uInt(part.size());
    int rc = Z_OK;
    // A full buffer may mean that output is still waiting, so the call repeats until room is left;
    // the last part must also reach the stream's end.
    do {
      char buf[1 << 16];
      zs.next_out = reinterpret_cast<Bytef *>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, qsizetype(sizeof buf - zs.avail_out));
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  feed(head, Z_NO_FLUSH);
  for (qint64 i = 0; i < times; ++i)
    feed(chunk, Z_NO_FLUSH);
  feed(tail, Z_FINISH);
  deflateEnd(&zs);
  ZipFixtureEntry e;
  e.name = name;
  e.method = 8;
  e.compressed = out;
  e.crc = quint32(crc);
  e.size = size;
  return e;
}

QByteArray cp949Bytes(const QString &text) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter *cnv = ucnv_open("windows-949-2000", &err);
  // A UTF-16 unit takes at most two bytes in this code page, and one more leaves room for the
  // terminating zero. The conversion does nothing if opening failed, so one check of err covers
  // both, and a failure gives an empty array.
  QByteArray out(text.size() * 2 + 1, Qt::Uninitialized);
  const int32_t n =
      ucnv_fromUChars(cnv, out.data(), int32_t(out.size()), reinterpret_cast<const UChar *>(text.utf16()),
                      int32_t(text.size()), &err);
  ucnv_close(cnv);
  out.truncate(U_FAILURE(err) ? 0 : n);
  return out;
}

ZipBuilder &ZipBuilder::stored(const QString &name, const QByteArray &data) {
  return add({.name = name.toUtf8(), .data = data, .method = 0});
}
ZipBuilder &ZipBuilder::deflated(const QString &name, const QByteArray &data) {
  return add({.name = name.toUtf8(), .data = data, .method = 8});
}
ZipBuilder &ZipBuilder::folder(const QString &name) {
  // The trailing slash is what marks a folder in ZIP, so "a" becomes "a/" while "a/" stays.
  return add({.name = (name.endsWith(u'/') ? name : name + u'/').toUtf8(), .method = 0});
}
ZipBuilder &ZipBuilder::add(ZipFixtureEntry entry) {
  entries_.append(std::move(entry));
  return *this;
}
ZipBuilder &ZipBuilder::prefix(const QByteArray &bytes) {
  prefix_ = bytes;
  return *this;
}
ZipBuilder &ZipBuilder::comment(const QByteArray &bytes) {
  comment_ = bytes;
  return *this;
}
ZipBuilder &ZipBuilder::trailer(const QByteArray &bytes) {
  trailer_ = bytes;
  return *this;
}
ZipBuilder &ZipBuilder::zip64End(bool on) {
  zip64End_ = on;
  return *this;
}
ZipBuilder &ZipBuilder::count(quint64 n) {
  count_ = n;
  return *this;
}
ZipBuilder &ZipBuilder::centralSize(quint64 n) {
  centralSize_ = n;
  return *this;
}
ZipBuilder &ZipBuilder::centralOffset(quint64 n) {
  centralOffset_ = n;
  return *this;
}
ZipBuilder &ZipBuilder::locatorTarget(quint64 offset) {
  locatorTarget_ = offset;
  return *this;
}

QByteArray ZipBuilder::build(ZipLayout *layout) const {
  ZipLayout lay;
  // The prefix is in the buffer before offsets are taken, so they count from the start of the
  // file: behind 10 bytes the first local header is at 10.
  QByteArray out = prefix_;
  QByteArray central;
  for (const ZipFixtureEntry &e : entries_) {
    const QByteArray stored = e.compressed ? *e.compressed : (e.method == 8 ? rawDeflate(e.data) : e.data);
    const quint32 crc =
        quint32(crc32_z(0, reinterpret_cast<const Bytef *>(e.data.constData()), e.data.size()));
    const quint64 size = quint64(e.data.size());
    const quint64 csize = quint64(stored.size());
    const quint16 flags = (e.utf8Flag ? 0x800 : 0) | (e.dataDescriptor ? 0x8 : 0);
    const bool zip64 = e.zip64Fields != 0;
    const quint64 localAt = quint64(out.size());
    lay.localHeaders.append(qint64(localAt));

    QByteArray localExtra;
    // The local block carries both sizes whichever field bits are set, hence 16 bytes for two
    // 8-byte values.
    if (zip64 && !e.dataDescriptor) {
      put16(localExtra, 1);
      put16(localExtra, 16);
      put64(localExtra, size);
      put64(localExtra, csize);
    }
    put32(out, 0x04034b50);
    put16(out, zip64 ? 45 : 20);
    put16(out, flags);
    put16(out, quint16(e.method));
    put32(out, 0); // time and date
    put32(out, e.dataDescriptor ? 0 : crc);
    put32(out, e.dataDescriptor ? 0 : (zip64 ? kSat32 : csize));
    put32(out, e.dataDescriptor ? 0 : (zip64 ? kSat32 : size));
    put16(out, quint16(e.name.size()));
    put16(out, quint16(localExtra.size()));
    out.append(e.name);
    out.append(localExtra);
    out.append(stored);
    if (e.dataDescriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      if (zip64) {
        put64(out, csize);
        put64(out, size);
      } else {
        put32(out, csize);
        put32(out, size);
      }
    }

    // Overrides enter only after the local header is written: 3 bytes of stored data with size set
    // to 5 say 3 locally and 5 in the directory.
    const quint64 cdSize = e.size.value_or(size);
    const quint64 cdCompressed = e.compressedSize.value_or(csize);
    const quint64 cdOffset = e.localHeaderOffset.value_or(localAt);
    QByteArray extra = e.extraBefore;
    if (zip64) {
      // A reader tells these values apart by which fields of the record are saturated, so their
      // order is fixed. All three make 24 bytes, the declared length unless zip64BlockSize
      // replaces it.
      QByteArray values;
      if (e.zip64Fields & kZip64Size)
        put64(values, cdSize);
      if (e.zip64Fields & kZip64Compressed)
        put64(values, cdCompressed);
      if (e.zip64Fields & kZip64Offset)
        put64(values, cdOffset);
      put16(extra, 1);
      put16(extra, e.zip64BlockSize.value_or(quint16(values.size())));
      extra.append(values);
    }
    lay.centralRecords.append(central.size());
    put32(central, 0x02014b50);
    // The high byte 3 means Unix and tells readers that the external attributes hold a mode; the
    // low byte is the format version, 20 for 2.0 and 45 for 4.5.
    put16(central, quint16((e.unixMode ? 3 << 8 : 0) | (zip64 ? 45 : 20))); // made by
    put16(central, zip64 ? 45 : 20);
    put16(central, flags);
    put16(central, quint16(e.method));
    put32(central, 0);
    put32(central, e.crc.value_or(crc));
    put32(central, (e.zip64Fields & kZip64Compressed) ? kSat32 : cdCompressed);
    put32(central, (e.zip64Fields & kZip64Size) ? kSat32 : cdSize);
    put16(central, quint16(e.name.size()));
    put16(central, quint16(extra.size()));
    put16(central, quint16(e.comment.size()));
    put16(central, 0);                                                                // disk
    put16(central, 0);                                                                // internal attributes
    // A mode fills the upper 16 bits: 0xA1FF, a link, becomes 0xA1FF0000. Otherwise 0x10 is the
    // DOS directory bit.
    put32(central, e.unixMode ? *e.unixMode << 16 : e.name.endsWith('/') ? 0x10 : 0); // external attributes
    put32(central, (e.zip64Fields & kZip64Offset) ? kSat32 : cdOffset);
    central.append(e.name);
    central.append(extra);
    central.append(e.comment);
  }
  lay.centralDirectory = out.size();
  lay.centralSize = central.size();
  // These were noted relative to the directory, whose place is known only once all local data is
  // written.
  for (qint64 &r : lay.centralRecords)
    r += lay.centralDirectory;
  out.append(central);

  const quint64 n = count_.value_or(quint64(entries_.size()));
  const quint64 cdSize = centralSize_.value_or(quint64(lay.centralSize));
  const quint64 cdOffset = centralOffset_.value_or(quint64(lay.centralDirectory));
  if (zip64End_) {
    lay.zip64Record = out.size();
    put32(out, 0x06064b50);
    // This leaves out the 4-byte signature and the 8-byte field itself, so the whole record takes
    // 56 bytes.
    put64(out, 44); // size of the rest of the record
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, n);
    put64(out, n);
    put64(out, cdSize);
    put64(out, cdOffset);
    lay.zip64Locator = out.size();
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, locatorTarget_.value_or(quint64(lay.zip64Record)));
    put32(out, 1);
  }
  lay.eocd = out.size();
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64End_ ? 0xFFFF : n);
  put16(out, zip64End_ ? 0xFFFF : n);
  put32(out, zip64End_ ? kSat32 : cdSize);
  put32(out, zip64End_ ? kSat32 : cdOffset);
  put16(out, quint16(comment_.size()));
  out.append(comment_);
  out.append(trailer_);
  lay.end = out.size();
  if (layout)
    *layout = lay;
  return out;
}

bool ZipBuilder::writeTo(const QString &path, ZipLayout *layout) const {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  // The layout is filled even if the write then falls short; a failed open leaves it untouched.
  const QByteArray bytes = build(layout);
  return f.write(bytes) == bytes.size();
}

} // namespace parvel::fixture
