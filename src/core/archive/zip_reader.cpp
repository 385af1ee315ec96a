#include "core/archive/zip_reader.h"

#include "core/encoding/text_codecs.h"
#include "core/encoding/utf8.h"
#include "core/i18n/tr.h"
#include "core/util/file_open.h"
#include "core/util/memory_hint.h"
#include "core/util/native_names.h"

#include <QFile>
#include <QIODevice>
#include <QStringDecoder>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace parvel {

namespace {

constexpr quint32 kEocdSig = 0x06054b50;
constexpr quint32 kZip64LocatorSig = 0x07064b50;
constexpr quint32 kZip64EocdSig = 0x06064b50;
constexpr quint32 kCentralSig = 0x02014b50;
constexpr quint32 kLocalSig = 0x04034b50;

// The EOCD (22 bytes) with a comment of at most 65,535 bytes, plus the ZIP64
// locator in front of it.
constexpr quint64 kTailMax = 65597;
constexpr qsizetype kEocdSize = 22;
constexpr qsizetype kCentralFixed = 46;
constexpr quint64 kLocalFixed = 30;
constexpr quint64 kZip64RecordRead = 56;
constexpr quint64 kSaturated32 = 0xFFFFFFFFu;
// No real directory comes near this; a larger claim is cut off here.
constexpr quint64 kMaxCentralDirectory = quint64(1) << 30;
constexpr quint64 kReadChunk = quint64(1) << 20;

quint16 le16(const char *p) {
  const auto *u = reinterpret_cast<const uchar *>(p);
  return quint16(u[0] | (u[1] << 8));
}
quint32 le32(const char *p) {
  const auto *u = reinterpret_cast<const uchar *>(p);
  return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}
quint64 le64(const char *p) {
  return quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
}

[[noreturn]] void rangeError(const char *what) {
  throw FormatError(QStringLiteral("ZIP central directory damaged: %1").arg(QLatin1StringView(what)));
}

[[noreturn]] void sizeMismatch(const ZipEntryInfo &e) {
  throw FormatError(trf(QStringLiteral("압축 해제 크기 불일치: {name}"), {{QStringLiteral("name"), e.name}}));
}

void requireSeekable(QIODevice &dev) {
  if (!dev.isOpen() || !dev.isReadable() || dev.isSequential())
    throw AppError(QStringLiteral("ZIP data is not readable by seeking"));
}

// Reads up to len bytes at off (fewer when the data ends first). len is
// bounded by the caller against the device length.
// Reads up to len bytes at off into out; returns how many there were.
qsizetype readAtInto(QIODevice &dev, quint64 off, char *out, qsizetype len) {
  if (!dev.seek(qint64(off)))
    throw AppError(QStringLiteral("Cannot seek in file (%1)").arg(dev.errorString()));
  qsizetype got = 0;
  while (got < len) {
    const qint64 n = dev.read(out + got, len - got);
    if (n < 0)
      throw AppError(QStringLiteral("Cannot read file (%1)").arg(dev.errorString()));
    if (n == 0)
      break;
    got += qsizetype(n);
  }
  return got;
}

QByteArray readAt(QIODevice &dev, quint64 off, quint64 len) {
  QByteArray buf(qsizetype(len), Qt::Uninitialized);
  adviseLargeBuffer(buf.data(), size_t(buf.size()));
  buf.truncate(readAtInto(dev, off, buf.data(), buf.size()));
  return buf;
}

std::optional<QString> decodeCp949Strict(QByteArrayView raw) {
  try {
    return TextCodecs::decodeStrict(raw, u"cp949");
  } catch (const DecodeError &) {
    return std::nullopt;
  }
}

struct Inflater {
  z_stream zs{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready)
      inflateEnd(&zs);
  }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;
};

// One inflater for each thread, reset for every entry: making one costs more
// than inflating a small entry, and a book has hundreds of those.
z_stream &threadInflater() {
  thread_local Inflater inf;
  if (!inf.ready || inflateReset(&inf.zs) != Z_OK)
    throw AppError(QStringLiteral("Cannot start the inflater"));
  // A reset keeps the buffers of the entry before, which are gone.
  inf.zs.next_in = nullptr;
  inf.zs.avail_in = 0;
  inf.zs.next_out = nullptr;
  inf.zs.avail_out = 0;
  return inf.zs;
}

[[noreturn]] void inflateFailed(const z_stream &zs) {
  throw FormatError(
      QStringLiteral("Damaged deflate data (%1)").arg(QLatin1StringView(zs.msg ? zs.msg : "invalid data")));
}

// Whether the inflate loop goes on after one inflate() call that returned
// `ret` and made `made` bytes; throws on damaged data.
bool inflateGoesOn(const z_stream &zs, int ret, uInt made, quint64 remainingIn) {
  if (ret == Z_STREAM_END)
    return false;
  if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
    inflateFailed(zs);
  if (zs.avail_in == 0 && remainingIn == 0 && (ret == Z_BUF_ERROR || made == 0))
    return false; // the stored data ended before the stream did
  if (ret == Z_BUF_ERROR && made == 0 && zs.avail_in > 0)
    inflateFailed(zs);
  return true;
}

// Inflates raw deflate data of at most `available` stored bytes at the
// device's position into exactly entry.size bytes at `out`; anything more or
// less is a size mismatch, reported as soon as it shows. Whole entries and
// streamed ones go through the same inflater, so both refuse exactly the
// same streams (a faster whole-buffer decoder tried here accepted invalid
// codes that the stream refused).
void inflateInto(QIODevice &dev, const ZipEntryInfo &e, quint64 available, QByteArray &in, char *out) {
  z_stream &zs = threadInflater();
  char scratch[64];
  quint64 remainingIn = std::min(e.compressedSize, available);
  quint64 produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && remainingIn > 0) {
      in.resize(qsizetype(std::min(remainingIn, kReadChunk)));
      const qint64 n = dev.read(in.data(), in.size());
      if (n < 0)
        throw AppError(QStringLiteral("Cannot read file (%1)").arg(dev.errorString()));
      remainingIn = n == 0 ? 0 : remainingIn - quint64(n);
      zs.next_in = reinterpret_cast<Bytef *>(in.data());
      zs.avail_in = uInt(n);
    }
    const bool full = produced >= e.size;
    if (!full) {
      zs.next_out = reinterpret_cast<Bytef *>(out + produced);
      zs.avail_out = uInt(std::min<quint64>(e.size - produced, quint64(1) << 30));
    } else {
      zs.next_out = reinterpret_cast<Bytef *>(scratch);
      zs.avail_out = sizeof scratch;
    }
    const uInt before = zs.avail_out;
    const int ret = inflate(&zs, Z_NO_FLUSH);
    const uInt made = before - zs.avail_out;
    if (full && made > 0)
      sizeMismatch(e);
    produced += made;
    if (!inflateGoesOn(zs, ret, made, remainingIn))
      break;
  }
  if (produced != e.size)
    sizeMismatch(e);
}

// At least `size` bytes of `buffer`, which only grows: what it held need not
// be kept.
char *roomIn(QByteArray &buffer, quint64 size) {
  if (quint64(buffer.size()) < size) {
    buffer = QByteArray();
    buffer.resize(qsizetype(size));
    adviseLargeBuffer(buffer.data(), size_t(buffer.size()));
  }
  return buffer.data();
}

} // namespace

quint32 crc32Bytes(QByteArrayView data) {
  return quint32(libdeflate_crc32(0, data.data(), size_t(data.size())));
}

QString decodeZipEntryName(QByteArrayView raw, bool utf8Flag) {
  if (utf8Flag) {
    // QString::fromUtf8 drops a leading byte-order mark, which belongs to the name.
    if (!raw.startsWith("\xEF\xBB\xBF"))
      return QString::fromUtf8(raw);
    QStringDecoder dec(QStringDecoder::Utf8,
                       QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return dec(raw);
  }
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80; }))
    return QString::fromLatin1(raw);
  // Many tools write UTF-8 without setting the flag.
  if (auto text = utf8::decodeStrict(raw))
    return *text;
  if (auto hangul = decodeCp949Strict(raw))
    return *hangul;
  return QString::fromLatin1(raw);
}

namespace {

// A legacy reading that gives real characters: no controls, and nothing of
// the private-use area, where the code page's table puts bytes it has no
// character for (CP949 reads 0xFF as U+F8F7).
bool readsAsCharacters(QStringView text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || (u >= 0xE000 && u <= 0xF8FF))
      return false;
  }
  return true;
}

// Whether the decoded name spells the stored bytes faithfully.
bool spellsStoredName(QByteArrayView raw, bool utf8Flag) {
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return uchar(c) < 0x80; }))
    return true; // most names: nothing decoded twice
  if (utf8::decodeStrict(raw))
    return true;
  if (utf8Flag)
    return false; // decoded with replacement characters
  const std::optional<QString> hangul = decodeCp949Strict(raw);
  return hangul && readsAsCharacters(*hangul);
}

} // namespace

QString zipEntryFileName(const ZipEntryInfo &entry) {
  return entry.storedName.isEmpty() ? entry.name : fromNativePath(entry.storedName);
}

std::optional<QString> unicodePathName(QByteArrayView extra, QByteArrayView rawName) {
  for (qsizetype q = 0; q + 4 <= extra.size();) {
    const quint16 id = le16(extra.data() + q);
    const qsizetype dataLen = le16(extra.data() + q + 2);
    const qsizetype data = q + 4;
    if (dataLen > extra.size() - data)
      return std::nullopt;
    if (id == 0x7075 && dataLen >= 5 && uchar(extra[data]) == 1 &&
        le32(extra.data() + data + 1) == crc32Bytes(rawName)) {
      const QByteArrayView name = extra.sliced(data + 5, dataLen - 5);
      if (name.isEmpty())
        return std::nullopt;
      return utf8::decodeStrict(name);
    }
    q = data + dataLen;
  }
  return std::nullopt;
}

ZipIndex ZipIndex::readSync(const QString &path, ZipNames names) {
  QFile file;
  openRegularFileOrThrow(file, path);
  return read(file, names);
}

ZipIndex ZipIndex::read(QIODevice &dev, ZipNames names) {
  requireSeekable(dev);
  const quint64 length = quint64(std::max<qint64>(dev.size(), 0));
  const quint64 tailLen = std::min(length, kTailMax);
  const QByteArray tail = readAt(dev, length - tailLen, tailLen);

  // The signature nearest to the end wins.
  qsizetype at = -1;
  for (qsizetype i = tail.size() - kEocdSize; i >= 0; --i) {
    if (le32(tail.constData() + i) == kEocdSig) {
      at = i;
      break;
    }
  }
  if (at < 0)
    throw FormatError(tr(QStringLiteral("zip 형식이 아니거나 손상된 파일입니다 (EOCD 없음)")));

  const char *eocd = tail.constData() + at;
  quint64 count = le16(eocd + 10);
  quint64 cdSize = le32(eocd + 12);
  quint64 cdOffset = le32(eocd + 16);
  if ((count == 0xFFFF || cdSize == kSaturated32 || cdOffset == kSaturated32) && at >= 20 &&
      le32(eocd - 20) == kZip64LocatorSig) {
    const quint64 recordAt = le64(eocd - 12);
    if (recordAt <= length && length - recordAt >= kZip64RecordRead) {
      const QByteArray rec = readAt(dev, recordAt, kZip64RecordRead);
      if (quint64(rec.size()) == kZip64RecordRead && le32(rec.constData()) == kZip64EocdSig) {
        count = le64(rec.constData() + 32);
        cdSize = le64(rec.constData() + 40);
        cdOffset = le64(rec.constData() + 48);
      }
    }
  }

  QByteArray cd;
  if (cdOffset < length)
    cd = readAt(dev, cdOffset, std::min({cdSize, length - cdOffset, kMaxCentralDirectory}));

  ZipIndex index;
  const char *buf = cd.constData();
  const qsizetype n = cd.size();
  index.entries.reserve(qsizetype(std::min<quint64>(count, quint64(n / kCentralFixed))));
  qsizetype p = 0;
  while (quint64(index.entries.size()) < count) {
    if (n - p < kCentralFixed || le32(buf + p) != kCentralSig)
      break;
    const char *rec = buf + p;
    const quint16 flags = le16(rec + 8);
    ZipEntryInfo e;
    e.method = le16(rec + 10);
    e.crc32 = le32(rec + 16);
    e.compressedSize = le32(rec + 20);
    e.size = le32(rec + 24);
    const qsizetype nameLen = le16(rec + 28);
    const qsizetype extraLen = le16(rec + 30);
    const qsizetype commentLen = le16(rec + 32);
    e.localHeaderOffset = le32(rec + 42);
    e.centralHeaderOffset = cdOffset + quint64(p);

    const qsizetype nameAt = p + kCentralFixed;
    if (nameLen > n - nameAt)
      rangeError("entry name beyond the directory");
    const QByteArrayView rawName(buf + nameAt, nameLen);
    const bool utf8 = (flags & 0x800) || names == ZipNames::utf8;
    std::optional<QString> unicodePath;
    if (!utf8) {
      const qsizetype extraAt = nameAt + nameLen;
      unicodePath = unicodePathName(QByteArrayView(buf + extraAt, std::min(extraLen, n - extraAt)), rawName);
    }
    e.name = unicodePath ? *unicodePath : decodeZipEntryName(rawName, utf8);
    if (!unicodePath && !spellsStoredName(rawName, utf8)) {
      e.storedName = rawName.toByteArray();
      e.storedName.replace('\\', '/');
    }

    const bool needSize = e.size == kSaturated32;
    const bool needCompressed = e.compressedSize == kSaturated32;
    const bool needOffset = e.localHeaderOffset == kSaturated32;
    if (needSize || needCompressed || needOffset) {
      const qsizetype extraEnd = nameAt + nameLen + extraLen;
      qsizetype q = nameAt + nameLen;
      while (q + 4 <= extraEnd) {
        if (q + 4 > n)
          rangeError("extra field beyond the directory");
        const quint16 id = le16(buf + q);
        const qsizetype dataLen = le16(buf + q + 2);
        if (id != 1) {
          q += 4 + dataLen;
          continue;
        }
        // Only values that the block itself holds are read.
        const qsizetype holdEnd = std::min(q + 4 + dataLen, extraEnd);
        if (holdEnd > n)
          rangeError("ZIP64 values beyond the directory");
        qsizetype r = q + 4;
        auto take = [&](bool need, quint64 &field) {
          if (need && r + 8 <= holdEnd) {
            field = le64(buf + r);
            r += 8;
          } else if (need) {
            r = holdEnd + 1; // later values cannot be read either
          }
        };
        take(needSize, e.size);
        take(needCompressed, e.compressedSize);
        take(needOffset, e.localHeaderOffset);
        break;
      }
    }
    e.name.replace(u'\\', u'/');
    index.entries.append(std::move(e));
    p = nameAt + nameLen + extraLen + commentLen;
  }
  return index;
}

QByteArray extractZipEntry(const QString &path, const ZipEntryInfo &entry, quint64 maxSize) {
  QFile file;
  openRegularFileOrThrow(file, path);
  return extractZipEntry(file, entry, maxSize);
}

namespace {

struct EntryData {
  quint64 at = 0;        // file offset of the stored bytes
  quint64 available = 0; // bytes from there to the end of the file
};

// Checks the local header and the method; where the entry's stored bytes begin.
EntryData locateEntryData(QIODevice &dev, const ZipEntryInfo &e) {
  requireSeekable(dev);
  const quint64 length = quint64(std::max<qint64>(dev.size(), 0));
  auto badHeader = [&]() {
    return FormatError(trf(QStringLiteral("로컬 헤더 손상: {name}"), {{QStringLiteral("name"), e.name}}));
  };
  if (e.localHeaderOffset > length || length - e.localHeaderOffset < kLocalFixed)
    throw badHeader();
  const QByteArray header = readAt(dev, e.localHeaderOffset, kLocalFixed);
  if (quint64(header.size()) < kLocalFixed || le32(header.constData()) != kLocalSig)
    throw badHeader();
  const quint64 dataAt =
      e.localHeaderOffset + kLocalFixed + le16(header.constData() + 26) + le16(header.constData() + 28);
  if (e.method != 0 && e.method != 8)
    throw FormatError(trf(QStringLiteral("미지원 압축 방식({method}): {name}"),
                          {{QStringLiteral("method"), e.method}, {QStringLiteral("name"), e.name}}));
  return {std::min(dataAt, length), dataAt >= length ? 0 : length - dataAt};
}

// The entry's data, refused before anything is read when it would inflate
// past maxSize.
EntryData entryDataWithin(QIODevice &dev, const ZipEntryInfo &e, quint64 maxSize) {
  const EntryData where = locateEntryData(dev, e);
  if (e.size > maxSize || e.size > quint64(std::numeric_limits<qsizetype>::max() / 2))
    throw ZipEntryTooLarge(
        trf(QStringLiteral("압축 해제 크기 불일치: {name}"), {{QStringLiteral("name"), e.name}}));
  return where;
}

} // namespace

QByteArray extractZipEntry(QIODevice &dev, const ZipEntryInfo &e, quint64 maxSize) {
  const EntryData where = entryDataWithin(dev, e, maxSize);
  const quint64 dataAt = where.at;
  const quint64 available = where.available;

  QByteArray data;
  if (e.method == 0) {
    if (e.compressedSize != e.size || e.size > available)
      sizeMismatch(e);
    data = readAt(dev, dataAt, e.size);
    if (quint64(data.size()) != e.size)
      sizeMismatch(e);
  } else {
    if (!dev.seek(qint64(dataAt)))
      throw AppError(QStringLiteral("Cannot seek in file (%1)").arg(dev.errorString()));
    data = QByteArray(qsizetype(e.size), Qt::Uninitialized);
    adviseLargeBuffer(data.data(), size_t(data.size()));
    QByteArray in;
    inflateInto(dev, e, available, in, data.data());
  }
  if (crc32Bytes(data) != e.crc32)
    throw FormatError(
        trf(QStringLiteral("CRC 불일치(파일 수정 중?): {name}"), {{QStringLiteral("name"), e.name}}));
  return data;
}

QByteArrayView extractZipEntry(QIODevice &dev, const ZipEntryInfo &e, quint64 maxSize, ZipScratch &scratch) {
  const EntryData where = entryDataWithin(dev, e, maxSize);
  const quint64 dataAt = where.at;
  const quint64 available = where.available;

  if (e.method == 0) {
    if (e.compressedSize != e.size || e.size > available)
      sizeMismatch(e);
    if (quint64(readAtInto(dev, dataAt, roomIn(scratch.out, e.size), qsizetype(e.size))) != e.size)
      sizeMismatch(e);
  } else {
    if (!dev.seek(qint64(dataAt)))
      throw AppError(QStringLiteral("Cannot seek in file (%1)").arg(dev.errorString()));
    inflateInto(dev, e, available, scratch.in, roomIn(scratch.out, e.size));
  }
  const QByteArrayView data(scratch.out.constData(), qsizetype(e.size));
  if (crc32Bytes(data) != e.crc32)
    throw FormatError(
        trf(QStringLiteral("CRC 불일치(파일 수정 중?): {name}"), {{QStringLiteral("name"), e.name}}));
  return data;
}

void streamZipEntry(QIODevice &dev, const ZipEntryInfo &e, const ZipChunkSink &sink) {
  const EntryData where = locateEntryData(dev, e);
  if (!dev.seek(qint64(where.at)))
    throw AppError(QStringLiteral("Cannot seek in file (%1)").arg(dev.errorString()));
  quint32 crc = 0;
  quint64 produced = 0;
  auto deliver = [&](const char *p, quint64 n) {
    if (n > e.size - produced)
      sizeMismatch(e);
    produced += n;
    crc = quint32(libdeflate_crc32(crc, p, size_t(n)));
    sink(QByteArrayView(p, qsizetype(n)));
  };
  QByteArray in;
  auto readChunk = [&](quint64 want) {
    in.resize(qsizetype(std::min(want, kReadChunk)));
    const qint64 n = dev.read(in.data(), in.size());
    if (n < 0)
      throw AppError(QStringLiteral("Cannot read file (%1)").arg(dev.errorString()));
    return quint64(n);
  };

  if (e.method == 0) {
    if (e.compressedSize != e.size || e.size > where.available)
      sizeMismatch(e);
    while (produced < e.size) {
      const quint64 n = readChunk(e.size - produced);
      if (n == 0)
        sizeMismatch(e);
      deliver(in.constData(), n);
    }
  } else {
    Inflater inf;
    if (!inf.ready)
      throw AppError(QStringLiteral("Cannot start the inflater"));
    QByteArray out(qsizetype(kReadChunk), Qt::Uninitialized);
    quint64 remainingIn = std::min(e.compressedSize, where.available);
    z_stream &zs = inf.zs;
    for (;;) {
      if (zs.avail_in == 0 && remainingIn > 0) {
        const quint64 n = readChunk(remainingIn);
        remainingIn = n == 0 ? 0 : remainingIn - n;
        zs.next_in = reinterpret_cast<Bytef *>(in.data());
        zs.avail_in = uInt(n);
      }
      zs.next_out = reinterpret_cast<Bytef *>(out.data());
      zs.avail_out = uInt(out.size());
      const int ret = inflate(&zs, Z_NO_FLUSH);
      const uInt made = uInt(out.size()) - zs.avail_out;
      if (made > 0)
        deliver(out.constData(), made);
      if (!inflateGoesOn(zs, ret, made, remainingIn))
        break;
    }
  }
  if (produced != e.size)
    sizeMismatch(e);
  if (quint32(crc) != e.crc32)
    throw FormatError(
        trf(QStringLiteral("CRC 불일치(파일 수정 중?): {name}"), {{QStringLiteral("name"), e.name}}));
}

} // namespace parvel
