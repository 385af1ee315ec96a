/*
 * Decodes a box file held in memory into a sorted map of entries. parseLegacyBox walks the frames,
 * checks each length and checksum, and hands the body to Decoder through a Body cursor that bounds
 * the reads. A later frame replaces an earlier one with the same key, and a frame holding a key
 * alone deletes the entry, so frames must be applied in file order. Broken framing ends the walk
 * quietly, while a body that passes its checksum but does not decode throws FormatError.
 */
#include "core/legacy/legacy_box_format.h"

#include "core/util/errors.h"

#include <QStringDecoder>

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace parvel {

std::strong_ordering LegacyBoxKey::operator<=>(const LegacyBoxKey &o) const {
  // The two kinds never compare equal, so integer 1 and text "1" are separate entries.
  if (isText_ != o.isText_)
    return isText_ ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!isText_)
    return int_ <=> o.int_;
  const int c = QStringView(text_).compare(QStringView(o.text_), Qt::CaseSensitive);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

const LegacyBoxValue *LegacyBoxValue::find(QStringView key) const {
  if (type_ != Type::Map)
    return nullptr;
  const auto &pairs = toMap();
  // Map keys can be of any type, so the type is tested before toText, which throws for a payload
  // that is not a string. The test also keeps a BigInt key, stored as a string too, from matching.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
    if (it->first.type_ == Type::Text && it->first.toText() == key)
      return &it->second;
  return nullptr;
}

namespace {

[[noreturn]] void notEnough() {
  throw FormatError(QStringLiteral("Not enough bytes available."));
}

// Little-endian, assembled byte by byte, so neither the alignment of p nor the host's byte order
// matters.
quint32 readU32(const uchar *p) {
  return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Cursor over one frame's body; every read checks the bytes left first.
class Body {
public:
  Body(const uchar *p, qsizetype n) : p_(p), left_(n) {}

  qsizetype left() const { return left_; }
  const uchar *take(qsizetype n) {
    if (n < 0 || n > left_)
      notEnough();
    const uchar *at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  quint8 u8() { return *take(1); }
  quint32 u32() { return readU32(take(4)); }
  double f64() {
    const uchar *b = take(8);
    quint64 bits = 0;
    // Starts at the last byte because the stored order is little-endian: b[7] ends up in the top
    // eight bits.
    for (int i = 7; i >= 0; --i)
      bits = bits << 8 | b[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // A count of elements that each take at least minBytes: refused before
  // anything is sized by it.
  qsizetype count(qsizetype minBytes) {
    const quint32 n = u32();
    // Dividing avoids a product that could overflow. With 20 bytes left and 8 per element, 20 / 8
    // = 2, so a count of 3 is refused. A minBytes of 0 leaves the check to the caller.
    if (minBytes > 0 && qint64(n) > left_ / minBytes)
      notEnough();
    return qsizetype(n);
  }

private:
  const uchar *p_;
  qsizetype left_;
};

QString utf8Strict(const uchar *p, qsizetype n) {
  // Stateless makes a sequence cut off at the end an error instead of holding it for a next call;
  // ConvertInitialBom keeps a leading byte order mark as a character.
  QStringDecoder dec(QStringDecoder::Utf8,
                     QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
  QString s = dec.decode(QByteArrayView(reinterpret_cast<const char *>(p), n));
  if (dec.hasError())
    throw FormatError(QStringLiteral("Invalid UTF-8 text in the box file."));
  return s;
}

// A stored double that stands for an integer, truncated towards zero.
qint64 truncated(double d) {
  // 2^63 is exact as a double; everything strictly inside (-2^63, 2^63) fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(d) || d >= kLimit || d <= -kLimit)
    throw FormatError(QStringLiteral("Stored integer out of range."));
  // The range check must come first, since casting a double that does not fit is undefined. -2.7
  // becomes -2.
  return qint64(std::trunc(d));
}

qint64 moment(double d) {
  // The widest range a calendar time can take: 100,000,000 days either side.
  constexpr double kMaxMs = 8.64e15;
  if (!std::isfinite(d) || d > kMaxMs || d < -kMaxMs)
    throw FormatError(QStringLiteral("Stored time out of range."));
  return qint64(std::trunc(d));
}

class Decoder {
public:
  LegacyBoxKey key(Body &b) {
    const quint8 t = b.u8();
    if (t == 0)
      return LegacyBoxKey::integer(b.u32());
    if (t == 1) {
      const quint8 n = b.u8();
      return LegacyBoxKey::text(utf8Strict(b.take(n), n));
    }
    throw FormatError(QStringLiteral("Unsupported key type. Frame might be corrupted."));
  }

  LegacyBoxValue value(Body &b, int depth = 0) {
    if (++values_ > kLegacyBoxMaxValues)
      throw FormatError(QStringLiteral("The box file holds too many values."));
    // The outermost value has depth 0 and each list or map adds one, which bounds the recursion:
    // depth 64 is still read, 65 is refused.
    if (depth > kLegacyBoxMaxDepth)
      throw FormatError(QStringLiteral("The box file nests its values too deeply."));
    const quint8 t = b.u8();
    switch (t) {
    case 0:
      return LegacyBoxValue::none();
    case 1:
      return LegacyBoxValue::integer(truncated(b.f64()));
    case 2:
      return LegacyBoxValue::real(b.f64());
    case 3:
      return LegacyBoxValue::boolean(b.u8() != 0);
    case 4: {
      const qsizetype n = b.count(1);
      return LegacyBoxValue::text(utf8Strict(b.take(n), n));
    }
    case 5: {
      const qsizetype n = b.count(1);
      return LegacyBoxValue::bytes(QByteArray(reinterpret_cast<const char *>(b.take(n)), n));
    }
    case 6: {
      const qsizetype n = b.count(8);
      QList<qint64> v;
      v.reserve(n);
      for (qsizetype i = 0; i < n; ++i)
        v.append(truncated(b.f64()));
      return LegacyBoxValue::intList(std::move(v));
    }
    case 7: {
      const qsizetype n = b.count(8);
      QList<double> v;
      v.reserve(n);
      for (qsizetype i = 0; i < n; ++i)
        v.append(b.f64());
      return LegacyBoxValue::doubleList(std::move(v));
    }
    case 8: {
      const qsizetype n = b.count(1);
      QList<bool> v;
      v.reserve(n);
      const uchar *p = b.take(n);
      for (qsizetype i = 0; i < n; ++i)
        v.append(p[i] != 0);
      return LegacyBoxValue::boolList(std::move(v));
    }
    case 9: {
      // Four is the length prefix that even an empty text carries.
      const qsizetype n = b.count(4);
      QStringList v;
      v.reserve(n);
      for (qsizetype i = 0; i < n; ++i) {
        const qsizetype len = b.count(1);
        v.append(utf8Strict(b.take(len), len));
      }
      return LegacyBoxValue::textList(std::move(v));
    }
    case 10: {
      const qsizetype n = b.count(1);
      std::vector<LegacyBoxValue> v;
      v.reserve(size_t(n));
      for (qsizetype i = 0; i < n; ++i)
        v.push_back(value(b, depth + 1));
      return LegacyBoxValue::list(std::move(v));
    }
    case 11: {
      // A pair is two values, each with at least its type byte.
      const qsizetype n = b.count(2);
      std::vector<LegacyBoxValue::Pair> v;
      v.reserve(size_t(n));
      for (qsizetype i = 0; i < n; ++i) {
        // Key and value are read in separate statements because the evaluation order of two
        // arguments in one call is not fixed.
        LegacyBoxValue k = value(b, depth + 1);
        LegacyBoxValue x = value(b, depth + 1);
        v.emplace_back(std::move(k), std::move(x));
      }
      return LegacyBoxValue::map(std::move(v));
    }
    case 12: {
      // No minimum is given here because the box name still lies between the count and the keys;
      // the check follows once the name has been taken.
      const qsizetype n = b.count(0);
      const quint8 m = b.u8();
      LegacyBoxValue::KeyList kl;
      kl.box = QString::fromLatin1(reinterpret_cast<const char *>(b.take(m)), m);
      // Every key takes at least two bytes (type and a one-byte text length).
      if (qint64(n) > b.left() / 2)
        notEnough();
      kl.keys.reserve(size_t(n));
      for (qsizetype i = 0; i < n; ++i) {
        if (++values_ > kLegacyBoxMaxValues)
          throw FormatError(QStringLiteral("The box file holds too many values."));
        kl.keys.push_back(key(b));
      }
      return LegacyBoxValue::keyList(std::move(kl));
    }
    case 16:
      return LegacyBoxValue::localDateTime(moment(b.f64()));
    case 17: {
      const quint8 n = b.u8();
      const QString digits = utf8Strict(b.take(n), n);
      // An empty text and a lone "-" both leave i at the end and are refused. The digits stay
      // text, so the number may exceed 64 bits.
      qsizetype i = digits.startsWith(u'-') ? 1 : 0;
      if (i == digits.size())
        throw FormatError(QStringLiteral("Invalid big integer in the box file."));
      for (; i < digits.size(); ++i)
        if (digits[i] < u'0' || digits[i] > u'9')
          throw FormatError(QStringLiteral("Invalid big integer in the box file."));
      return LegacyBoxValue::bigInt(digits);
    }
    case 18: {
      // The time is read in its own statement so that it is taken before the flag byte that
      // follows it.
      const qint64 ms = moment(b.f64());
      return LegacyBoxValue::dateTime(ms, b.u8() != 0);
    }
    default:
      throw FormatError(
          QStringLiteral("Cannot read, unknown typeId: %1. Did you forget to register an adapter?")
              .arg(int(t)));
    }
  }

private:
  // Runs across all frames, as parseLegacyBox uses one Decoder for the whole input. It counts
  // calls of value and the keys in key lists; elements of typed lists are bounded by the bytes
  // left instead.
  qint64 values_ = 0;
};

} // namespace

LegacyBoxParse parseLegacyBox(QByteArrayView data) {
  LegacyBoxParse out;
  const auto *base = reinterpret_cast<const uchar *>(data.data());
  const qint64 size = data.size();
  Decoder dec;
  qint64 pos = 0;
  while (pos < size) {
    const qint64 left = size - pos;
    if (left < 4)
      break;
    const quint32 len = readU32(base + pos);
    // The length counts the whole frame, including its own 4 bytes and the 4 of the checksum. For
    // len 20 the checksum covers bytes 0 to 15 and sits at 16 to 19, leaving a body of 12 bytes
    // from offset 4.
    if (len < 8 || qint64(len) > left)
      break;
    const uLong crc = crc32(0L, base + pos, uInt(len - 4));
    if (quint32(crc) != readU32(base + pos + len - 4))
      break;
    Body body(base + pos + 4, qsizetype(len - 8));
    LegacyBoxKey key = dec.key(body);
    // A key with nothing after it is a deletion, and erasing an absent key does nothing. A stored
    // none differs: it still has its type byte.
    if (body.left() == 0)
      out.entries.erase(key);
    else
      out.entries.insert_or_assign(std::move(key), dec.value(body));
    pos += len;
  }
  // After an early break, pos is still the start of the frame that was not accepted.
  out.validLength = pos;
  return out;
}

} // namespace parvel
