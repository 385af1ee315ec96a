/*
 * Turns an encoding id and raw bytes into a QString. Both public decodes meet in one switch that
 * maps the id to an enum value, then hands the bytes to the UTF-8 routines, a double-byte table,
 * the UTF-16 reader or Qt's Latin-1 conversion. A strict flag decides whether malformed UTF-8 or
 * double-byte input throws with its offset or is replaced. The label and support queries use the
 * same id mapping, so an id has one meaning throughout.
 */
#include "core/encoding/text_codecs.h"

#include "core/encoding/dbcs_codec.h"
#include "core/encoding/utf8.h"
#include "core/i18n/tr.h"
#include "core/util/memory_hint.h"

#include <QtEndian>

#include <cstring>

namespace parvel {

namespace {

enum class Enc { utf8, utf16le, utf16be, cp949, gbk, big5, latin1, unsupported };

// Matches exactly, case included: "UTF-8" gives unsupported. A new id needs a branch here, an
// entry in encodingIds() and a case in both switches.
Enc encOf(QStringView id) {
  if (id == u"utf-8")
    return Enc::utf8;
  if (id == u"utf-16le")
    return Enc::utf16le;
  if (id == u"utf-16be")
    return Enc::utf16be;
  if (id == u"cp949")
    return Enc::cp949;
  if (id == u"gbk")
    return Enc::gbk;
  if (id == u"big5")
    return Enc::big5;
  if (id == u"latin1")
    return Enc::latin1;
  return Enc::unsupported;
}

[[noreturn]] void unsupported(QStringView id) {
  throw UnsupportedEncodingError(
      trf(QStringLiteral("지원하지 않는 인코딩: {enc}"), {{"enc", id.toString()}}));
}

// Removes one mark at most; the size test comes first so that shorter input is not read past its
// end.
QByteArrayView withoutUtf8Bom(QByteArrayView b) {
  if (b.size() >= 3 && uchar(b[0]) == 0xEF && uchar(b[1]) == 0xBB && uchar(b[2]) == 0xBF)
    return b.sliced(3);
  return b;
}

QString decodeImpl(QByteArrayView bytes, QStringView id, bool strict) {
  switch (encOf(id)) {
  case Enc::utf8: {
    const QByteArrayView body = withoutUtf8Bom(bytes);
    if (!strict)
      return utf8::decodeLossy(body);
    qsizetype at = 0;
    if (auto s = utf8::decodeStrict(body, &at))
      return *std::move(s);
    // The decoder counts from the end of the mark, so the mark's length is added back to give an
    // offset into the caller's bytes. For EF BB BF 61 FF, `at` is 1 and the reported offset is 4.
    throw DecodeError(id.toString(), at + (bytes.size() - body.size()));
  }
  case Enc::utf16le:
    // `strict` plays no part for UTF-16 or Latin-1: neither path has an input it rejects.
    return TextCodecs::decodeUtf16(bytes, true);
  case Enc::utf16be:
    return TextCodecs::decodeUtf16(bytes, false);
  case Enc::cp949:
  case Enc::gbk:
  case Enc::big5: {
    const Enc e = encOf(id);
    const DbcsTable &t = DbcsTable::get(e == Enc::cp949 ? DbcsCodePage::cp949
                                        : e == Enc::gbk ? DbcsCodePage::gbk
                                                        : DbcsCodePage::big5);
    if (!strict)
      return t.decodeLossy(bytes);
    qsizetype at = 0;
    if (auto s = t.decodeStrict(bytes, &at))
      return *std::move(s);
    throw DecodeError(id.toString(), at);
  }
  case Enc::latin1:
    return QString::fromLatin1(bytes.data(), bytes.size());
  case Enc::unsupported:
    break;
  }
  // Reached only by the break above; being [[noreturn]], it lets the function end without a return
  // value.
  unsupported(id);
}

} // namespace

DecodeError::DecodeError(const QString &encoding, qsizetype offset)
    : AppError(QStringLiteral("malformed %1 at byte %2").arg(encoding).arg(offset)), offset_(offset) {}

const QStringList &TextCodecs::encodingIds() {
  static const QStringList ids = {QStringLiteral("utf-8"),    QStringLiteral("utf-16le"),
                                  QStringLiteral("utf-16be"), QStringLiteral("cp949"),
                                  QStringLiteral("gbk"),      QStringLiteral("big5"),
                                  QStringLiteral("latin1")};
  return ids;
}

bool TextCodecs::isSupported(QStringView id) {
  return encOf(id) != Enc::unsupported;
}

QString TextCodecs::decode(QByteArrayView bytes, QStringView id) {
  return decodeImpl(bytes, id, false);
}

QString TextCodecs::decodeStrict(QByteArrayView bytes, QStringView id) {
  return decodeImpl(bytes, id, true);
}

QString TextCodecs::displayName(QStringView id) {
  switch (encOf(id)) {
  case Enc::utf8:
    return QStringLiteral("UTF-8");
  case Enc::utf16le:
    return QStringLiteral("UTF-16 LE");
  case Enc::utf16be:
    return QStringLiteral("UTF-16 BE");
  case Enc::cp949:
    return tr(QStringLiteral("한국어 (CP949/EUC-KR)"));
  case Enc::gbk:
    return tr(QStringLiteral("중국어 간체 (GBK)"));
  case Enc::big5:
    return tr(QStringLiteral("중국어 번체 (Big5)"));
  case Enc::latin1:
    return QStringLiteral("Latin-1");
  case Enc::unsupported:
    break;
  }
  return id.toString();
}

QString TextCodecs::preview(QByteArrayView bytes, QStringView id) {
  // The cut can fall inside a character. For UTF-8 "a" followed by Hangul, 600 bytes hold 1 + 199
  // * 3 = 598 whole bytes and two of the next syllable, which decode to a single U+FFFD, so one
  // chop is enough.
  QString s = decode(bytes.first(std::min(bytes.size(), kPreviewBytes)), id);
  if (s.endsWith(QChar(0xFFFD)))
    s.chop(1);
  return s;
}

QString TextCodecs::decodeUtf16(QByteArrayView bytes, bool littleEndian) {
  const uchar *p = reinterpret_cast<const uchar *>(bytes.data());
  qsizetype skip = 0;
  if (bytes.size() >= 2 &&
      ((littleEndian && p[0] == 0xFF && p[1] == 0xFE) || (!littleEndian && p[0] == 0xFE && p[1] == 0xFF)))
    skip = 2;
  // Integer division drops an odd last byte: FF FE 41 00 42 read as little-endian leaves three
  // bytes after the mark, hence one unit, "A".
  const qsizetype units = (bytes.size() - skip) / 2;
  if (units == 0)
    return QString();
  // Left uninitialized because either branch below writes all `units` elements.
  QString out(units, Qt::Uninitialized);
  adviseLargeBuffer(out.data(), size_t(units) * sizeof(char16_t));
  char16_t *d = reinterpret_cast<char16_t *>(out.data());
  const uchar *s = p + skip;
  // True when the data has the host's byte order, so the units can be copied unchanged; otherwise
  // each one is swapped.
  if (littleEndian == (QSysInfo::ByteOrder == QSysInfo::LittleEndian)) {
    std::memcpy(d, s, size_t(units) * 2);
  } else {
    for (qsizetype i = 0; i < units; ++i) {
      quint16 u;
      // Copied through memcpy since `s` may be at an odd address, where a direct 16-bit read would
      // be undefined.
      std::memcpy(&u, s + 2 * i, 2);
      d[i] = char16_t(qbswap(u));
    }
  }
  return out;
}

} // namespace parvel
