#include "core/encoding/utf8.h"

#include "core/encoding/ascii_run.h"
#include "core/util/memory_hint.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <smmintrin.h>
#include <tmmintrin.h>
#endif

namespace parvel::utf8 {

namespace {

// The rare and malformed sequences, one at a time. Returns the bytes taken
// (0 on an error, with the length of the maximal subpart in `consumed`).
qsizetype decodeSlow(const uchar *s, qsizetype i, qsizetype n, char16_t *&d, qsizetype &consumed) {
  const uchar b0 = s[i];
  consumed = 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      *d++ = char16_t(((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
      return 2;
    }
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    const uchar lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uchar hi = b0 == 0xED ? 0x9F : 0xBF;
    if (i + 1 < n && s[i + 1] >= lo && s[i + 1] <= hi) {
      if (i + 2 < n && (s[i + 2] & 0xC0) == 0x80) {
        *d++ = char16_t(((b0 & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
        return 3;
      }
      consumed = 2;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    const uchar lo = b0 == 0xF0 ? 0x90 : 0x80;
    const uchar hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (i + 1 < n && s[i + 1] >= lo && s[i + 1] <= hi) {
      consumed = 2;
      if (i + 2 < n && (s[i + 2] & 0xC0) == 0x80) {
        consumed = 3;
        if (i + 3 < n && (s[i + 3] & 0xC0) == 0x80) {
          const char32_t cp = (char32_t(b0 & 0x07) << 18) | (char32_t(s[i + 1] & 0x3F) << 12) |
                              (char32_t(s[i + 2] & 0x3F) << 6) | char32_t(s[i + 3] & 0x3F);
          *d++ = QChar::highSurrogate(cp);
          *d++ = QChar::lowSurrogate(cp);
          return 4;
        }
      }
    }
  }
  return 0;
}

// One sequence, or one U+FFFD for a maximal malformed subpart, at s[i] (not
// ASCII). Returns false in strict mode at an error.
inline bool decodeStep(const uchar *s, qsizetype &i, qsizetype n, char16_t *&d, bool strict,
                       qsizetype *errorAt, bool *hadErrors) {
  const uchar b0 = s[i];
  // Three-byte sequences (all of Hangul and Han) without the checks of the
  // rarer forms: the second byte's range only differs for E0 and ED.
  if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
    const uchar b1 = s[i + 1], b2 = s[i + 2];
    const uchar lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const uchar hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 >= lo && b1 <= hi && (b2 & 0xC0) == 0x80) {
      *d++ = char16_t(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
      i += 3;
      return true;
    }
  }
  qsizetype consumed;
  if (const qsizetype took = decodeSlow(s, i, n, d, consumed)) {
    i += took;
    return true;
  }
  if (strict) {
    if (errorAt)
      *errorAt = i;
    return false;
  }
  if (hadErrors)
    *hadErrors = true;
  *d++ = 0xFFFD;
  i += consumed;
  return true;
}

// The portable decode, and the reference for the vector one. `out` has room
// for `n` units (a unit never takes less than one byte). Returns the units
// written, or -1 in strict mode at the first error.
qsizetype decodePortable(const uchar *s, qsizetype n, char16_t *out, bool strict, qsizetype *errorAt,
                         bool *hadErrors) {
  char16_t *d = out;
  qsizetype i = 0;
  while (i < n) {
    if (s[i] < 0x80)
      widenAsciiRun(s, n, i, d);
    else if (!decodeStep(s, i, n, d, strict, errorAt, hadErrors))
      return -1;
  }
  return d - out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PARVEL_UTF8_SSE41 1

// For the twelve bits telling which of a block's first twelve bytes end a
// sequence (the next byte is no continuation byte): the shuffle that spreads
// the first six sequences of one or two bytes over 16-bit lanes (entries
// 0-63), or else the first four of one to three bytes over 32-bit lanes
// (64-144), with the last byte lowest; and the bytes those sequences take.
// Blocks that fit neither (longer sequences) go the portable way.
struct DecodeTables {
  uchar shuffle[4096]; // kNoShuffle: neither form
  uchar consumed[4096];
  alignas(16) uchar shuffles[145][16];
};
constexpr uchar kNoShuffle = 0xFF;

constexpr DecodeTables makeDecodeTables() {
  DecodeTables t{};
  for (auto &row : t.shuffles)
    for (uchar &b : row)
      b = 0x80;
  for (int mask = 0; mask < 4096; ++mask) {
    int lens[12] = {}, count = 0, start = 0;
    for (int j = 0; j < 12; ++j) {
      if (mask & (1 << j)) {
        lens[count++] = j + 1 - start;
        start = j + 1;
      }
    }
    auto allAtMost = [&](int k, int most) {
      if (count < k)
        return false;
      for (int q = 0; q < k; ++q)
        if (lens[q] > most)
          return false;
      return true;
    };
    int idx = kNoShuffle, used = 0;
    if (allAtMost(6, 2)) {
      idx = 0;
      for (int q = 0; q < 6; ++q) {
        idx |= (lens[q] - 1) << q;
        used += lens[q];
      }
      int pos = 0;
      for (int q = 0; q < 6; pos += lens[q], ++q) {
        t.shuffles[idx][2 * q] = uchar(pos + lens[q] - 1);
        if (lens[q] == 2)
          t.shuffles[idx][2 * q + 1] = uchar(pos);
      }
    } else if (allAtMost(4, 3)) {
      idx = 0;
      for (int q = 3; q >= 0; --q)
        idx = idx * 3 + (lens[q] - 1);
      idx += 64;
      int pos = 0;
      for (int q = 0; q < 4; pos += lens[q], ++q) {
        used += lens[q];
        t.shuffles[idx][4 * q] = uchar(pos + lens[q] - 1);
        if (lens[q] >= 2)
          t.shuffles[idx][4 * q + 1] = uchar(pos + lens[q] - 2);
        if (lens[q] == 3)
          t.shuffles[idx][4 * q + 2] = uchar(pos);
      }
    }
    t.shuffle[mask] = uchar(idx);
    t.consumed[mask] = uchar(used);
  }
  return t;
}

constexpr DecodeTables kDecodeTables = makeDecodeTables();

bool hasSse41() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.1") != 0;
  }();
  return has;
}

// Sixteen bytes at a time: ASCII widened whole, otherwise the block's first
// sequences spread over lanes by one shuffle, decoded and checked side by
// side. A block with anything the lanes cannot take whole and valid
// (malformed input, four-byte sequences) goes through the portable steps,
// which also take the last bytes.
__attribute__((target("sse4.1"))) qsizetype decodeSse41(const uchar *s, qsizetype n, char16_t *out,
                                                        bool strict, qsizetype *errorAt, bool *hadErrors) {
  char16_t *d = out;
  qsizetype i = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i notContinuation = _mm_set1_epi8(char(0xBF)); // signed: bytes above are leads or ASCII
  while (i + 16 <= n) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    const unsigned high = unsigned(_mm_movemask_epi8(in));
    if (high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(in, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), _mm_unpackhi_epi8(in, zero));
      d += 16;
      i += 16;
      continue;
    }
    const unsigned ascii = unsigned(__builtin_ctz(high));
    if (ascii >= 4) {
      // A run of ASCII first: all sixteen widened, the run's kept.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(in, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), _mm_unpackhi_epi8(in, zero));
      d += ascii;
      i += ascii;
      continue;
    }
    const unsigned starts = unsigned(_mm_movemask_epi8(_mm_cmpgt_epi8(in, notContinuation)));
    const unsigned ends = (starts >> 1) & 0xFFF;
    const unsigned idx = kDecodeTables.shuffle[ends];
    if (idx < 64) {
      const __m128i v = _mm_shuffle_epi8(
          in, _mm_load_si128(reinterpret_cast<const __m128i *>(kDecodeTables.shuffles[idx])));
      const __m128i cp = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x7F)),
                                      _mm_srli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x1F00)), 2));
      const __m128i one = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFF00))), zero);
      const __m128i ok1 = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(0x80)), zero);
      const __m128i ok2 = _mm_and_si128(
          _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xE000))), _mm_set1_epi16(short(0xC000))),
          _mm_cmpgt_epi16(cp, _mm_set1_epi16(0x7F)));
      const __m128i ok = _mm_or_si128(_mm_and_si128(one, ok1), _mm_andnot_si128(one, ok2));
      if (_mm_movemask_epi8(ok) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d), cp);
        d += 6;
        i += kDecodeTables.consumed[ends];
        continue;
      }
    } else if (idx != kNoShuffle) {
      const __m128i v = _mm_shuffle_epi8(
          in, _mm_load_si128(reinterpret_cast<const __m128i *>(kDecodeTables.shuffles[idx])));
      const __m128i cp =
          _mm_or_si128(_mm_and_si128(v, _mm_set1_epi32(0x7F)),
                       _mm_or_si128(_mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x3F00)), 2),
                                    _mm_srli_epi32(_mm_and_si128(v, _mm_set1_epi32(0x0F0000)), 4)));
      const __m128i three = _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFF0000)), zero),
                                          _mm_set1_epi32(-1));
      const __m128i one = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xFFFF00)), zero);
      const __m128i ok1 = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0x80)), zero);
      const __m128i ok2 =
          _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xE000)), _mm_set1_epi32(0xC000)),
                        _mm_cmpgt_epi32(cp, _mm_set1_epi32(0x7F)));
      const __m128i ok3 = _mm_andnot_si128(
          _mm_cmpeq_epi32(_mm_and_si128(cp, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800)),
          _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xF00000)), _mm_set1_epi32(0xE00000)),
                        _mm_cmpgt_epi32(cp, _mm_set1_epi32(0x7FF))));
      const __m128i ok = _mm_or_si128(
          _mm_or_si128(_mm_and_si128(three, ok3), _mm_andnot_si128(one, _mm_andnot_si128(three, ok2))),
          _mm_and_si128(one, ok1));
      if (_mm_movemask_epi8(ok) == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi32(cp, cp));
        d += 4;
        i += kDecodeTables.consumed[ends];
        continue;
      }
    }
    // The portable steps over this block's first twelve bytes at least.
    const qsizetype stop = i + 12;
    while (i < stop) {
      if (s[i] < 0x80)
        *d++ = s[i++];
      else if (!decodeStep(s, i, n, d, strict, errorAt, hadErrors))
        return -1;
    }
  }
  while (i < n) {
    if (s[i] < 0x80)
      *d++ = s[i++];
    else if (!decodeStep(s, i, n, d, strict, errorAt, hadErrors))
      return -1;
  }
  return d - out;
}
#endif

qsizetype decodeInto(const uchar *s, qsizetype n, char16_t *out, bool strict, qsizetype *errorAt,
                     bool *hadErrors) {
#if defined(PARVEL_UTF8_SSE41)
  if (hasSse41())
    return decodeSse41(s, n, out, strict, errorAt, hadErrors);
#endif
  return decodePortable(s, n, out, strict, errorAt, hadErrors);
}

QString decodeImpl(QByteArrayView bytes, bool strict, qsizetype *errorAt, bool *hadErrors, bool *failed) {
  if (bytes.isEmpty())
    return QString();
  QString out(bytes.size(), Qt::Uninitialized);
  adviseLargeBuffer(out.data(), size_t(out.size()) * sizeof(char16_t));
  const qsizetype len = decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(),
                                   reinterpret_cast<char16_t *>(out.data()), strict, errorAt, hadErrors);
  if (len < 0) {
    *failed = true;
    return QString();
  }
  out.resize(len);
  if (out.capacity() - len > 4096)
    out.squeeze();
  return out;
}

} // namespace

qsizetype decodePortableInto(QByteArrayView bytes, char16_t *out, bool strict, qsizetype *errorAt,
                             bool *hadErrors) {
  return decodePortable(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), out, strict, errorAt,
                        hadErrors);
}

qsizetype decodeLossyInto(QByteArrayView bytes, char16_t *out, bool *hadErrors) {
  return decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), out, false, nullptr,
                    hadErrors);
}

QString decodeLossy(QByteArrayView bytes, bool *hadErrors) {
  bool failed = false;
  if (hadErrors)
    *hadErrors = false;
  return decodeImpl(bytes, false, nullptr, hadErrors, &failed);
}

qsizetype decodeStrictInto(QByteArrayView bytes, char16_t *out) {
  return decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), out, true, nullptr, nullptr);
}

std::optional<QString> decodeStrict(QByteArrayView bytes, qsizetype *errorAt) {
  bool failed = false;
  QString s = decodeImpl(bytes, true, errorAt, nullptr, &failed);
  if (failed)
    return std::nullopt;
  return s;
}

namespace {

// Encodes one unit or pair with every check; returns the units taken.
qsizetype encodeCareful(const char16_t *p, qsizetype i, qsizetype n, uchar *&o) {
  const char16_t c = p[i];
  if (c < 0x80) {
    *o++ = uchar(c);
  } else if (c < 0x800) {
    o[0] = uchar(0xC0 | (c >> 6));
    o[1] = uchar(0x80 | (c & 0x3F));
    o += 2;
  } else if (c < 0xD800 || c > 0xDFFF) {
    o[0] = uchar(0xE0 | (c >> 12));
    o[1] = uchar(0x80 | ((c >> 6) & 0x3F));
    o[2] = uchar(0x80 | (c & 0x3F));
    o += 3;
  } else if (c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
    const char32_t cp = QChar::surrogateToUcs4(c, p[i + 1]);
    o[0] = uchar(0xF0 | (cp >> 18));
    o[1] = uchar(0x80 | ((cp >> 12) & 0x3F));
    o[2] = uchar(0x80 | ((cp >> 6) & 0x3F));
    o[3] = uchar(0x80 | (cp & 0x3F));
    o += 4;
    return 2;
  } else {
    // An unpaired surrogate is written as U+FFFD.
    o[0] = 0xEF;
    o[1] = 0xBF;
    o[2] = 0xBD;
    o += 3;
  }
  return 1;
}

constexpr qsizetype kBlock = 8;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PARVEL_UTF8_SSSE3 1

// For four units of one, two or three bytes (two bits each in the index: 0
// one byte, 1 two, 2 three), the shuffle that takes their bytes in order from
// [lead bytes of the four | middle bytes | last bytes | -], and how many
// bytes that makes.
struct Compaction {
  alignas(16) uchar shuffle[256][16];
  uchar length[256];
};

constexpr Compaction makeCompaction() {
  Compaction c{};
  for (int idx = 0; idx < 256; ++idx) {
    int len = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
      const int kind = (idx >> (2 * k)) & 3;
      if (kind == 3) {
        valid = false;
        break;
      }
      c.shuffle[idx][len++] = uchar(k);
      if (kind == 2)
        c.shuffle[idx][len++] = uchar(4 + k);
      if (kind >= 1)
        c.shuffle[idx][len++] = uchar(8 + k);
    }
    if (!valid)
      len = 0;
    for (int j = len; j < 16; ++j)
      c.shuffle[idx][j] = 0x80;
    c.length[idx] = uchar(len);
  }
  return c;
}

constexpr Compaction kCompaction = makeCompaction();

// Four bits spread to the even bits of a byte.
constexpr uchar kSpread[16] = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15,
                               0x40, 0x41, 0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

bool hasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// Encodes blocks of eight units without a surrogate, all three byte forms
// computed side by side and the unused bytes squeezed out by one shuffle per
// four units. Stops before a block with a surrogate, before the last partial
// block and where the room ends (the same room the scalar blocks need).
__attribute__((target("ssse3"))) void encodeBlocksSsse3(const char16_t *p, qsizetype n, qsizetype &i,
                                                        uchar *&o, const uchar *limit) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i highAscii = _mm_set1_epi16(short(0xFF80));
  const __m128i highTwo = _mm_set1_epi16(short(0xF800));
  const __m128i surrogate = _mm_set1_epi16(short(0xD800));
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i lead2 = _mm_set1_epi16(0xC0);
  const __m128i lead3 = _mm_set1_epi16(0xE0);
  while (i + kBlock <= n && o <= limit) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, highAscii), zero);
    if (_mm_movemask_epi8(ascii) == 0xFFFF) {
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
      o += kBlock;
      i += kBlock;
      continue;
    }
    const __m128i top = _mm_and_si128(v, highTwo);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top, surrogate)) != 0)
      return;
    const __m128i three = _mm_xor_si128(_mm_cmpeq_epi16(top, zero), _mm_set1_epi16(-1));
    const __m128i two = _mm_andnot_si128(_mm_or_si128(ascii, three), _mm_set1_epi16(-1));
    // The lead byte of each form, then the one the unit's length chooses.
    const __m128i l2 = _mm_or_si128(_mm_srli_epi16(v, 6), lead2);
    const __m128i l3 = _mm_or_si128(_mm_srli_epi16(v, 12), lead3);
    const __m128i lead =
        _mm_or_si128(_mm_and_si128(ascii, v), _mm_or_si128(_mm_and_si128(two, l2), _mm_and_si128(three, l3)));
    const __m128i mid = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), low6), cont);
    const __m128i last = _mm_or_si128(_mm_and_si128(v, low6), cont);
    const __m128i L = _mm_packus_epi16(lead, lead);
    const __m128i M = _mm_packus_epi16(mid, mid);
    const __m128i T = _mm_packus_epi16(last, last);
    const __m128i LM = _mm_unpacklo_epi32(L, M);
    const __m128i first = _mm_unpacklo_epi64(LM, T);
    const __m128i second = _mm_unpackhi_epi64(LM, _mm_slli_si128(T, 4));
    const unsigned twoBits = unsigned(_mm_movemask_epi8(_mm_packs_epi16(two, zero)));
    const unsigned threeBits = unsigned(_mm_movemask_epi8(_mm_packs_epi16(three, zero)));
    const unsigned idx0 = kSpread[twoBits & 0xF] | (kSpread[threeBits & 0xF] << 1);
    const unsigned idx1 = kSpread[twoBits >> 4] | (kSpread[threeBits >> 4] << 1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                     _mm_shuffle_epi8(first, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                 kCompaction.shuffle[idx0]))));
    o += kCompaction.length[idx0];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                     _mm_shuffle_epi8(second, _mm_load_si128(reinterpret_cast<const __m128i *>(
                                                  kCompaction.shuffle[idx1]))));
    o += kCompaction.length[idx1];
    i += kBlock;
  }
}
#endif

} // namespace

qsizetype encodeInto(QStringView text, qsizetype &pos, uchar *out, qsizetype capacity) {
  const char16_t *p = text.utf16();
  const qsizetype n = text.size();
  qsizetype i = pos;
  uchar *o = out;
  // The block paths store up to four bytes for each unit they write (at most
  // three used), the careful path up to 28 bytes for a block: keep that much
  // room.
  uchar *const limit = out + capacity - (3 * kBlock + 8);
  while (i < n && o <= limit) {
#if defined(PARVEL_UTF8_SSSE3)
    if (hasSsse3()) {
      encodeBlocksSsse3(p, n, i, o, limit);
      if (i >= n || o > limit)
        break;
    }
#endif
    if (i + kBlock <= n) {
      bool surrogate = false;
      for (qsizetype k = 0; k < kBlock; ++k)
        surrogate |= char16_t(p[i + k] - 0xD800) < 0x800;
      if (!surrogate) {
        // No surrogate in the block: every unit is one, two or three bytes,
        // chosen without branches.
        for (qsizetype k = 0; k < kBlock; ++k) {
          const quint32 c = p[i + k];
          const quint32 w2 = (0xC0 | (c >> 6)) | ((0x80 | (c & 0x3F)) << 8);
          const quint32 w3 =
              (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
          const quint32 w = c < 0x80 ? c : (c < 0x800 ? w2 : w3);
          std::memcpy(o, &w, 4);
          o += 1 + (c >= 0x80) + (c >= 0x800);
        }
        i += kBlock;
        continue;
      }
    }
    // A block with a surrogate, or the last few units.
    const qsizetype stop = std::min(n, i + kBlock);
    while (i < stop)
      i += encodeCareful(p, i, n, o);
  }
  pos = i;
  return o - out;
}

void encodeChunked(QStringView text, const std::function<void(QByteArrayView)> &sink, qsizetype chunkSize) {
  chunkSize = std::max<qsizetype>(chunkSize, kMinEncodeCapacity);
  QByteArray buf(chunkSize, Qt::Uninitialized);
  uchar *const start = reinterpret_cast<uchar *>(buf.data());
  qsizetype pos = 0;
  while (pos < text.size()) {
    const qsizetype len = encodeInto(text, pos, start, chunkSize);
    sink(QByteArrayView(start, len));
  }
}

QByteArray encode(QStringView text) {
  QByteArray out;
  out.reserve(text.size() * 3 / 2 + 16);
  encodeChunked(text, [&](QByteArrayView chunk) { out.append(chunk); });
  return out;
}

} // namespace parvel::utf8
