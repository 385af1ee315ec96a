/*
 * Checks the decoders and the UTF-8 encoder against hand-written cases and against references: ICU
 * converters, Qt's own encoder and the portable UTF-8 decode. Most groups cover two modes, a
 * lenient one that puts U+FFFD in place of bad input and a strict one that throws or returns
 * nothing. Random inputs come from generators with fixed seeds, and most comparisons on them print
 * the input as hex. Samples for the double-byte code pages are encoded by ICU first, so the
 * decoders under test never check themselves.
 */
#include "core/encoding/dbcs_codec.h"
#include "core/encoding/text_codecs.h"
#include "core/encoding/utf8.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using namespace parvel;

namespace {

// Takes int so that values such as 0xFF can be listed without a cast; the conversion to char keeps
// the bit pattern.
QByteArray bytes(std::initializer_list<int> list) {
  QByteArray b;
  for (int v : list)
    b.append(char(v));
  return b;
}

// Builds a string unit by unit, so it can hold unpaired surrogates, which have no valid UTF-8 form
// to convert from.
QString units(std::initializer_list<char16_t> list) {
  QString s;
  for (char16_t c : list)
    s.append(QChar(c));
  return s;
}

// Owns one ICU converter and serves as the reference for a code page. The converter keeps state
// between calls, so both directions reset it before they start.
struct Icu {
  explicit Icu(const char *name) {
    UErrorCode e = U_ZERO_ERROR;
    cnv.reset(ucnv_open(name, &e));
    EXPECT_TRUE(U_SUCCESS(e)) << name;
    // ICU's default callbacks substitute bad input silently. With the STOP callbacks it becomes an
    // error, which decode() needs to tell valid input from damaged.
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(cnv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  }
  QByteArray encode(const QString &s) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv.get());
    // Four bytes per unit is more than the one or two that the double-byte code pages used here
    // need, and the constant keeps the buffer non-empty for an empty string.
    QByteArray out(s.size() * 4 + 4, Qt::Uninitialized);
    const int n = ucnv_fromUChars(cnv.get(), out.data(), int(out.size()),
                                  reinterpret_cast<const UChar *>(s.utf16()), int(s.size()), &e);
    EXPECT_TRUE(U_SUCCESS(e)) << u_errorName(e);
    out.resize(n);
    return out;
  }
  // Strict decode of the whole input by ICU itself; none on any error.
  std::optional<QString> decode(QByteArrayView b) {
    UErrorCode e = U_ZERO_ERROR;
    // lossyReference() probes with slices that often fail, so nothing of an earlier attempt may
    // carry over into this one.
    ucnv_resetToUnicode(cnv.get());
    QString out(b.size() + 4, Qt::Uninitialized);
    const int n = ucnv_toUChars(cnv.get(), reinterpret_cast<UChar *>(out.data()), int(out.size()), b.data(),
                                int(b.size()), &e);
    // A lead byte with nothing after it counts as an error too, as the call treats its input as
    // complete. That is what makes lossyReference() go on to try the pair.
    if (U_FAILURE(e))
      return std::nullopt;
    out.resize(n);
    return out;
  }
  // The linear lenient rule, spelled out with ICU's own strict decoder: a byte
  // that decodes alone, else a pair, else U+FFFD and one byte further.
  QString lossyReference(QByteArrayView b) {
    QString out;
    qsizetype i = 0;
    while (i < b.size()) {
      // The single byte has to be tried first, or two ASCII bytes would be taken as a pair. For B0
      // 20, B0 fails alone and B0 20 fails as a pair, so U+FFFD is written and 20 is then read as
      // a space.
      if (auto one = decode(b.sliced(i, 1))) {
        out += *one;
        i += 1;
      } else if (i + 1 < b.size() && decode(b.sliced(i, 2))) {
        out += *decode(b.sliced(i, 2));
        i += 2;
      } else {
        out += QChar(0xFFFD);
        i += 1;
      }
    }
    return out;
  }
  // Deleter for the unique_ptr below, since a converter has to be released with ucnv_close() and
  // not with delete.
  struct Closer {
    void operator()(UConverter *c) const { ucnv_close(c); }
  };
  std::unique_ptr<UConverter, Closer> cnv;
};

// Its ASCII characters are only digits, punctuation, spaces and newlines. Cp949DamageStaysLocal
// relies on this: a letter could be a valid trail byte after the lead byte it inserts.
const QString kKorean =
    QStringLiteral("제1화 똠방각하, 햏 뷁!\n그녀는 조용히 웃었다. \"괜찮아.\" 밤하늘에 별이 가득했다.\n");
const QString kSimplified = QStringLiteral("第一章 风起云涌。他说：“你好！”\n");
const QString kTraditional = QStringLiteral("第一章 風起雲湧。他說：「你好！」\n");

// Appends whole copies only, so no character is cut and the result may be longer than asked. The
// input must not be empty, or the loop would never end.
QByteArray repeated(const QByteArray &b, qsizetype atLeast) {
  QByteArray out;
  while (out.size() < atLeast)
    out += b;
  return out;
}

} // namespace

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    QByteArray in;
    QString out;
  } cases[] = {
      {bytes({0xE2, 0x82, 'A'}), units({0xFFFD, 'A'})},             // truncated 3-byte sequence
      {bytes({0xED, 0xA0, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD})}, // encoded surrogate
      {bytes({0xC0, 0x80}), units({0xFFFD, 0xFFFD})},               // overlong
      {bytes({0xE0, 0x80, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD})}, // overlong
      {bytes({0xF0, 0x80, 0x80, 'A'}), units({0xFFFD, 0xFFFD, 0xFFFD, 'A'})},
      {bytes({0xF4, 0x90, 0x80, 0x80}), units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})}, // above U+10FFFF
      {bytes({0xF1, 0x80, 0x80, 'A'}), units({0xFFFD, 'A'})},
      {bytes({0xF0, 0x9F, 0x98}), units({0xFFFD})}, // cut by the end
      {bytes({0xFF, 0xFE, 'x'}), units({0xFFFD, 0xFFFD, 'x'})},
      // The example of the Unicode standard (table 3-8).
      {bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}),
       units({'a', 0xFFFD, 0xFFFD, 0xFFFD, 'b', 0xFFFD, 'c', 0xFFFD, 0xFFFD, 'd'})},
  };
  // Whatever the lenient decode has to replace, the strict one must refuse, so one table serves
  // both.
  for (const Case &c : cases) {
    EXPECT_EQ(TextCodecs::decode(c.in, u"utf-8"), c.out) << c.in.toHex().constData();
    EXPECT_THROW(TextCodecs::decodeStrict(c.in, u"utf-8"), DecodeError) << c.in.toHex().constData();
  }
  // A well-formed four-byte sequence for contrast: U+1F600 comes out as a surrogate pair, two
  // units.
  EXPECT_EQ(TextCodecs::decodeStrict(bytes({0xF0, 0x9F, 0x98, 0x80}), u"utf-8"), units({0xD83D, 0xDE00}));
  // Long ASCII runs around a fault take the fast path on both sides.
  const QByteArray longRun = QByteArray(37, 'a') + char(0x80) + QByteArray(41, 'b');
  EXPECT_EQ(TextCodecs::decode(longRun, u"utf-8"), QString(37, u'a') + QChar(0xFFFD) + QString(41, u'b'));
}

TEST(Utf8, MarkIsSkippedOnce) {
  // Only the first mark is a signature. The second one is text and has to survive as U+FEFF in
  // both modes.
  const QByteArray twoMarks = bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'x'});
  EXPECT_EQ(TextCodecs::decode(twoMarks, u"utf-8"), units({0xFEFF, 'x'}));
  EXPECT_EQ(TextCodecs::decodeStrict(twoMarks, u"utf-8"), units({0xFEFF, 'x'}));
  const QString mixed = QStringLiteral("a한\U0001F600é");
  EXPECT_EQ(TextCodecs::decodeStrict(mixed.toUtf8(), u"utf-8"), mixed);
  try {
    TextCodecs::decodeStrict(bytes({0xEF, 0xBB, 0xBF, 'a', 0x80}), u"utf-8");
    ADD_FAILURE();
  } catch (const DecodeError &e) {
    // The offset counts from the start of the input, mark included: three mark bytes and 'a' put
    // the stray 0x80 at index 4.
    EXPECT_EQ(e.offset(), 4);
  }
}

TEST(Utf8, EncodingWritesUnpairedSurrogatesAsReplacement) {
  EXPECT_EQ(utf8::encode(units({'a', 0xD800, 'b'})), bytes({'a', 0xEF, 0xBF, 0xBD, 'b'}));
  // Low before high is not a pair, so each unit is replaced on its own, giving twice EF BF BD.
  EXPECT_EQ(utf8::encode(units({0xDC00, 0xD83D})), bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}));
  EXPECT_EQ(utf8::encode(units({0xD83D, 0xDE00})), bytes({0xF0, 0x9F, 0x98, 0x80}));
  const QString mixed = QStringLiteral("abc é 한글 \U0001F600 xyz");
  EXPECT_EQ(utf8::encode(mixed), mixed.toUtf8());

  // Chunks never split a pair and add up to the whole.
  QString big;
  // Each round adds five units, or nine bytes in UTF-8 (2 + 4 + 3), so the whole is 25,000 units
  // and 45,000 bytes.
  for (int i = 0; i < 5000; ++i)
    big += QStringLiteral("ab\U0001F600한");
  QByteArray joined;
  int chunks = 0;
  utf8::encodeChunked(
      big, [&](QByteArrayView c) { joined.append(c), ++chunks; }, 100);
  EXPECT_GT(chunks, 100);
  // The halves of a split pair, encoded apart, would turn into replacement characters, so this
  // comparison would show it.
  EXPECT_EQ(joined, big.toUtf8());
}

// Random damage against ICU, which replaces per maximal subpart too.
TEST(Utf8, LossyAgreesWithIcuOnRandomDamage) {
  std::mt19937 rng(8);
  const QByteArray clean = QStringLiteral("abc 한글 é \U0001F600 中文 xyz\n").toUtf8().repeated(8);
  for (int round = 0; round < 2000; ++round) {
    QByteArray b = clean;
    // One to five random bytes are overwritten per round; a new value may equal the old one or
    // happen to be valid.
    for (int f = 0, flips = 1 + round % 5; f < flips; ++f)
      b[rng() % b.size()] = char(rng() % 256);
    if (round % 7 == 0)
      b.truncate(rng() % b.size());
    UErrorCode e = U_ZERO_ERROR;
    // UTF-8 never decodes to more units than it has bytes, even if each byte becomes a U+FFFD, so
    // this size is always enough.
    QString ref(b.size() + 1, Qt::Uninitialized);
    int32_t len = 0;
    u_strFromUTF8WithSub(reinterpret_cast<UChar *>(ref.data()), int32_t(ref.size()), &len, b.constData(),
                         int32_t(b.size()), 0xFFFD, nullptr, &e);
    ASSERT_TRUE(U_SUCCESS(e));
    ref.resize(len);
    ASSERT_EQ(utf8::decodeLossy(b), ref) << b.toHex().constData();
  }
}

TEST(Utf8, EncodingAgreesWithAReferenceOnRandomUnits) {
  std::mt19937 rng(16);
  const char16_t pool[] = {'a',    ' ',    '\n',   0xE9,   0x7FF,  0x800, 0xD55C,
                           0xFFFD, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00};
  for (int round = 0; round < 300; ++round) {
    QString s;
    const int len = int(rng() % 200);
    // The first nine pool entries are no surrogates. Three draws in four use only those, the rest
    // use all 13, so about one unit in 13 is a surrogate and some of them form pairs by chance.
    for (int k = 0; k < len; ++k)
      s.append(QChar(rng() % 4 ? pool[rng() % 9] : pool[rng() % std::size(pool)]));
    QString valid = s; // lone surrogates replaced, so Qt's own encoder can serve as reference
    for (qsizetype k = 0; k < valid.size(); ++k) {
      // Both halves of a real pair are skipped together. Without the extra step the low half would
      // be looked at alone and replaced.
      if (valid[k].isHighSurrogate() && k + 1 < valid.size() && valid[k + 1].isLowSurrogate())
        ++k;
      else if (valid[k].isSurrogate())
        valid[k] = QChar(0xFFFD);
    }
    ASSERT_EQ(utf8::encode(s), valid.toUtf8());
  }
}

// Runs of units of each length class (and their edges), so that whole blocks
// of one class and every mix of classes within a block are met, encoded whole
// and in the smallest chunks.
TEST(Utf8, EncodingAgreesWithAReferenceOnRunsOfEachLength) {
  const std::vector<std::vector<char16_t>> classes = {
      {'a', ' ', '\n', 0x01, 0x7F},                            // one byte
      {0x80, 0xE9, 0x3B1, 0x7FF},                              // two bytes
      {0x800, 0x2026, 0xD55C, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF}, // three bytes
      {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00},        // surrogates, paired or not
  };
  std::mt19937 rng(32);
  for (int round = 0; round < 400; ++round) {
    QString s;
    while (s.size() < 300) {
      // One run in 16 is made of surrogates; the other three classes share the rest evenly.
      // Keeping surrogates rare leaves long stretches that hold none.
      const size_t c = rng() % 16 == 0 ? 3 : rng() % 3;
      const auto &pool = classes[c];
      // Runs are 1 to 24 units long, so the string ends up with 300 to 323 units.
      for (int k = 0, run = 1 + int(rng() % 24); k < run; ++k)
        s.append(QChar(pool[rng() % pool.size()]));
    }
    QString valid = s;
    for (qsizetype k = 0; k < valid.size(); ++k) {
      if (valid[k].isHighSurrogate() && k + 1 < valid.size() && valid[k + 1].isLowSurrogate())
        ++k;
      else if (valid[k].isSurrogate())
        valid[k] = QChar(0xFFFD);
    }
    const QByteArray expected = valid.toUtf8();
    ASSERT_EQ(utf8::encode(s), expected) << round;
    QByteArray joined;
    // The result must not depend on where the chunks end, and the smallest capacity gives the most
    // places to go wrong.
    utf8::encodeChunked(
        s, [&](QByteArrayView c) { joined.append(c); }, utf8::kMinEncodeCapacity);
    ASSERT_EQ(joined, expected) << round;
  }
}

namespace {

// The decode with its vector path, lossy and strict, against the portable
// one: what both put out, whether they replaced anything and where a strict
// decode stops.
testing::AssertionResult decodesAsThePortableOne(QByteArrayView in) {
  // One unit per input byte is the most a decode can produce. The extra unit keeps the buffers
  // non-empty when the input is empty.
  std::vector<char16_t> fast(size_t(in.size()) + 1), slow(size_t(in.size()) + 1);
  bool fastErrors = false, slowErrors = false;
  const qsizetype fastLen = utf8::decodeLossyInto(in, fast.data(), &fastErrors);
  // The false selects the lenient mode, which reports through the error flag; the strict call
  // further down passes true and gets an offset instead.
  const qsizetype slowLen = utf8::decodePortableInto(in, slow.data(), false, nullptr, &slowErrors);
  const QByteArray hex = in.toByteArray().toHex(' ');
  if (fastLen != slowLen || !std::equal(fast.begin(), fast.begin() + fastLen, slow.begin()) ||
      fastErrors != slowErrors)
    return testing::AssertionFailure() << "lossy differs on " << hex.constData();
  // Both offsets start at the same value, one that is no valid position. If only one decoder
  // reports a position, or the two report different ones, the comparison fails.
  qsizetype fastAt = -2, slowAt = -2;
  const std::optional<QString> strict = utf8::decodeStrict(in, &fastAt);
  // Reuses the slow buffer, which is fine here because the lenient results have already been
  // compared. A negative length means that the input was refused.
  const qsizetype strictLen = utf8::decodePortableInto(in, slow.data(), true, &slowAt);
  if (strict.has_value() != (strictLen >= 0) || fastAt != slowAt ||
      (strict && QStringView(*strict) != QStringView(slow.data(), strictLen)))
    return testing::AssertionFailure() << "strict differs on " << hex.constData();
  // Runs only for input that decodes, since it is the returned length that is compared.
  if (strict && utf8::decodeStrictInto(in, fast.data()) != strictLen)
    return testing::AssertionFailure() << "strict into differs on " << hex.constData();
  return testing::AssertionSuccess();
}

// fromHex() skips characters that are not hex digits, so the digits may be grouped with spaces. It
// also allows a zero byte, which a plain C string literal would end at.
QByteArray hexBytes(const char *hex) {
  return QByteArray::fromHex(hex);
}

} // namespace

TEST(Utf8, VectorDecodeAgreesWithThePortableOne) {
  const std::vector<std::vector<QByteArray>> kinds = {
      {"a", " ", "\n", hexBytes("00"), hexBytes("7f")},                                // one byte
      {hexBytes("c280"), hexBytes("c3a9"), hexBytes("dfbf")},                          // two
      {hexBytes("e0a080"), hexBytes("e18080"), hexBytes("ed959c"), hexBytes("ed9fbf"), // three
       hexBytes("ee8080"), hexBytes("efbfbf"), hexBytes("eab080")},                    //
      {hexBytes("f0908080"), hexBytes("f09f9880"), hexBytes("f48fbfbf")},              // four
  };
  // Runs of one kind, of Hangul between spaces, and of all kinds mixed.
  const std::vector<std::vector<int>> mixes = {{0}, {1}, {2}, {3}, {2, 2, 2, 0}, {0, 1, 2}, {0, 1, 2, 3}};
  std::mt19937 rng(20);
  for (const auto &mix : mixes) {
    // The length counts characters, not bytes: 40 characters of the four-byte kind make 160 bytes.
    for (int length = 0; length <= 40; ++length) {
      QByteArray run;
      for (int k = 0; k < length; ++k) {
        // A mix lists indices into kinds, and repeating one gives it more weight: {2, 2, 2, 0}
        // draws three-byte characters three times out of four.
        const auto &pool = kinds[size_t(mix[rng() % mix.size()])];
        run += pool[rng() % pool.size()];
      }
      // Zero to 15 leading ASCII bytes move the run through every position relative to a 16-byte
      // block.
      for (int align = 0; align < 16; ++align)
        ASSERT_TRUE(decodesAsThePortableOne(QByteArray(align, 'x') + run + "tail"));
    }
  }

  // Every kind of malformed sequence at every position of a Korean line and
  // of one in two-byte letters.
  const QByteArray line = QStringLiteral("한글 문장이 이어지고 \U0001F600 é 끝.\n").toUtf8();
  const QByteArray letters = QStringLiteral("Ünïcödé тексты ελληνικά.\n").toUtf8();
  // Some of these are only beginnings of characters and may turn valid through what follows. C2
  // put between ED and 95 of 한 (ED 95 9C) forms the valid pair C2 95. So the two decoders are
  // compared with each other and not with a fixed result.
  const char *const malformed[] = {
      "80",         "bf",   "c080", "c1bf",   "c2",   "c241",     "e08080",   "e09fbf",   "eda080",
      "edbfbf",     "e180", "e1",   "efbf",   "e141", "f0808080", "f08fbfbf", "f4908080", "f5808080",
      "f888808080", "fe",   "ff",   "f09080", "f1",   "ed9c",     "e08041",   "808080"};
  for (const QByteArray &base : {line, letters}) {
    for (const char *bad : malformed) {
      // Positions are bytes, so the sequence also lands inside characters and breaks them; the
      // last position is the end of the line.
      for (qsizetype at = 0; at <= base.size(); ++at) {
        QByteArray b = base;
        b.insert(at, hexBytes(bad));
        // The second copy of the line puts sound text after the damage, so the decoder also has to
        // find its way back.
        ASSERT_TRUE(decodesAsThePortableOne(b + base));
        // In place of the bytes there, too.
        QByteArray over = base + base;
        // Two hex digits make one byte, so half the string length is the number of bytes replaced
        // and the total size stays the same.
        over.replace(at, qsizetype(std::strlen(bad) / 2), hexBytes(bad));
        ASSERT_TRUE(decodesAsThePortableOne(over));
      }
    }
  }

  // Cut anywhere, as pieces of a larger input are: the bytes past the cut,
  // still in memory, are not the decode's.
  QByteArray all = line + hexBytes("e1 80 41 ed a0 80") + letters + QByteArray(20, 'z') + line;
  for (qsizetype cut = 0; cut <= all.size(); ++cut) {
    ASSERT_TRUE(decodesAsThePortableOne(QByteArrayView(all.constData(), cut)));
    // The other piece may start in the middle of a character, so its first bytes can be
    // continuation bytes without a lead.
    ASSERT_TRUE(decodesAsThePortableOne(QByteArrayView(all.constData() + cut, all.size() - cut)));
  }
}

TEST(TextCodecs, Utf16) {
  const QByteArray b = bytes({0xFF, 0xFE, 0x41, 0x00, 0x42});
  EXPECT_EQ(TextCodecs::decode(b, u"utf-16le"), "A");
  // With the other byte order FF FE is no mark but the unit U+FFFE, and 41 00 reads as U+4100. The
  // odd fifth byte is dropped in either order, without a replacement character.
  EXPECT_EQ(TextCodecs::decode(b, u"utf-16be"), units({0xFFFE, 0x4100}));
  EXPECT_EQ(TextCodecs::decode(bytes({0xFE, 0xFF, 0x00, 0x41}), u"utf-16be"), "A");
  EXPECT_EQ(TextCodecs::decode(bytes({0xFE, 0xFF, 0x00, 0x41}), u"utf-16le"), units({0xFFFE, 0x4100}));
  // Unpaired surrogates stay as they are.
  EXPECT_EQ(TextCodecs::decodeStrict(bytes({0x00, 0xD8, 0x41, 0x00}), u"utf-16le"), units({0xD800, 'A'}));
  EXPECT_EQ(TextCodecs::decode(bytes({0xD8, 0x00, 0x00, 0x41}), u"utf-16be"), units({0xD800, 'A'}));
  EXPECT_EQ(TextCodecs::decode(bytes({0x41}), u"utf-16le"), "");
  EXPECT_EQ(TextCodecs::decode({}, u"utf-16be"), "");
}

TEST(TextCodecs, Latin1MapsEveryByte) {
  QByteArray all;
  for (int i = 0; i < 256; ++i)
    all.append(char(i));
  // Every byte value is valid here, so even the strict decode has nothing to refuse, and 0x80 to
  // 0x9F map to the control characters with the same numbers.
  const QString s = TextCodecs::decodeStrict(all, u"latin1");
  ASSERT_EQ(s.size(), 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(s[i].unicode(), i);
}

TEST(TextCodecs, Cp949UsesTheExtendedTable) {
  Icu icu("windows-949-2000");
  // 똠 (8C 63) exists only in the extended (UHC) table.
  EXPECT_EQ(TextCodecs::decodeStrict(bytes({0x8C, 0x63}), u"cp949"), QStringLiteral("똠"));
  // ICU does the encoding, so the decoder is measured against bytes it had no part in. The sample
  // also contains 똠 from the extended table.
  const QByteArray enc = icu.encode(kKorean);
  EXPECT_EQ(TextCodecs::decodeStrict(enc, u"cp949"), kKorean);
  EXPECT_EQ(TextCodecs::decode(enc, u"cp949"), kKorean);
}

TEST(TextCodecs, Cp949DamageStaysLocal) {
  Icu icu("windows-949-2000");
  QString text;
  // One copy of the sample is 49 units and 79 bytes, so the loop stops after 184 copies: 9,016
  // units and 14,536 bytes.
  for (int i = 0; text.size() < 9000; ++i)
    text += kKorean;
  const QByteArray enc = icu.encode(text);
  ASSERT_GT(enc.size(), 3 * 4096);

  // A lead byte with no valid trail, put before each ASCII byte of the first
  // 12 KiB (old block edges included): exactly one U+FFFD there, all else intact.
  int tried = 0;
  // The position in the text that belongs to byte k. A single byte and a pair each decode to one
  // unit, so it grows by one in both branches.
  qsizetype charPos = 0;
  for (qsizetype k = 0; k < 3 * 4096 + 64; ++k) {
    const uchar b = uchar(enc[k]);
    if (b < 0x80) {
      const QByteArray damaged = enc.first(k) + char(0xB0) + enc.sliced(k);
      const QString got = TextCodecs::decode(damaged, u"cp949");
      const QString want = text.first(charPos) + QChar(0xFFFD) + text.sliced(charPos);
      ASSERT_EQ(got, want) << "at byte " << k;
      ++tried;
      ++charPos;
    } else {
      ++charPos;
      ++k; // second byte of the pair
    }
  }
  // Guards against a loop that passes because it never met an ASCII byte.
  EXPECT_GT(tried, 1000);

  // A sequence outside the code page in the middle of a large file.
  const qsizetype mid = enc.indexOf('\n', enc.size() / 2);
  const QByteArray hole = enc.first(mid) + bytes({0xC9, 0x20}) + enc.sliced(mid);
  const QString got = TextCodecs::decode(hole, u"cp949");
  const qsizetype at = text.indexOf(u'\n', text.size() / 2);
  // Only C9 is replaced. The 20 after it is read again and stays a space.
  EXPECT_EQ(got, text.first(at) + QChar(0xFFFD) + u' ' + text.sliced(at));
  EXPECT_THROW(TextCodecs::decodeStrict(hole, u"cp949"), DecodeError);
}

TEST(TextCodecs, Cp949LoneLeadAtTheEnd) {
  Icu icu("windows-949-2000");
  const QByteArray enc = icu.encode(QStringLiteral("가나다"));
  // A lead byte at the very end has no second byte to try, so it is replaced alone and the text
  // before it stays whole.
  EXPECT_EQ(TextCodecs::decode(enc + char(0xB0), u"cp949"), QStringLiteral("가나다\uFFFD"));
  EXPECT_THROW(TextCodecs::decodeStrict(enc + char(0xB0), u"cp949"), DecodeError);
}

TEST(TextCodecs, FailedPairReexaminesItsSecondByte) {
  // After a failed pair the walk moves on by one byte: its second byte starts anew.
  const QString s = TextCodecs::decode(bytes({0xB0, 0x20, 0xB0, 0xA1}), u"cp949");
  EXPECT_EQ(s, QStringLiteral("\uFFFD 가"));
  const QString t = TextCodecs::decode(bytes({0xA1, 0x20, 0x41}), u"gbk");
  EXPECT_EQ(t, QStringLiteral("\uFFFD A"));
}

TEST(TextCodecs, TablesAgreeWithIcu) {
  struct Case {
    const char *id;
    const char *icuName;
    QString sample;
  } cases[] = {
      {"cp949", "windows-949-2000", kKorean},
      {"gbk", "windows-936-2000", kSimplified},
      {"big5", "windows-950-2000", kTraditional},
  };
  std::mt19937 rng(949);
  for (const Case &c : cases) {
    Icu icu(c.icuName);
    const QByteArray clean = icu.encode(c.sample);
    EXPECT_EQ(TextCodecs::decodeStrict(clean, QString::fromLatin1(c.id)), c.sample) << c.id;
    int rejected = 0;
    for (int round = 0; round < 300; ++round) {
      QByteArray b = repeated(clean, 200);
      // Rounds divisible by four get no flips. They are even, so the noise rounds below, which end
      // in 9, never touch them: 75 of the 300 inputs stay clean.
      const int flips = round % 4; // some inputs stay clean
      for (int f = 0; f < flips; ++f)
        b[rng() % b.size()] = char(rng() % 256);
      if (round % 10 == 9) // and some are pure noise
        for (auto &ch : b)
          ch = char(rng() % 256);
      const std::optional<QString> ref = icu.decode(b);
      bool threw = false;
      try {
        // If ICU refuses the input, this call is expected to throw before anything is compared.
        // Should it return instead, the check of threw below reports it.
        EXPECT_EQ(TextCodecs::decodeStrict(b, QString::fromLatin1(c.id)), ref.value_or(QString()))
            << c.id << ' ' << b.toHex().constData();
      } catch (const DecodeError &) {
        threw = true;
      }
      EXPECT_EQ(threw, !ref.has_value()) << c.id << ' ' << b.toHex().constData();
      rejected += threw;
      EXPECT_EQ(TextCodecs::decode(b, QString::fromLatin1(c.id)), icu.lossyReference(b))
          << c.id << ' ' << b.toHex().constData();
    }
    // Makes sure the random inputs cover both outcomes. With 75 clean rounds at most 225 can be
    // refused, and fewer than 50 refusals would mean that the damage hardly tests anything.
    EXPECT_GT(rejected, 50) << c.id;
    EXPECT_LT(rejected, 250) << c.id;
  }
}

TEST(TextCodecs, GbkAndBig5) {
  EXPECT_EQ(TextCodecs::decodeStrict(bytes({0xD6, 0xD0, 0xCE, 0xC4}), u"gbk"), QStringLiteral("中文"));
  // In this table 0x80 is a character of its own, the euro sign, and not a lead byte.
  EXPECT_EQ(TextCodecs::decodeStrict(bytes({0x80}), u"gbk"), QStringLiteral("€"));
  EXPECT_EQ(TextCodecs::decodeStrict(bytes({0xA4, 0xA4, 0xA4, 0xE5}), u"big5"), QStringLiteral("中文"));
  EXPECT_THROW(TextCodecs::decodeStrict(bytes({0xD6, 0x20}), u"gbk"), DecodeError);
  EXPECT_THROW(TextCodecs::decodeStrict(bytes({0xA4, 0x20}), u"big5"), DecodeError);
  EXPECT_EQ(TextCodecs::decode(bytes({0xD6, 0x20, 0xD6, 0xD0}), u"gbk"), QStringLiteral("\uFFFD 中"));
  EXPECT_EQ(TextCodecs::decode(bytes({'a', 0xA4}), u"big5"), QStringLiteral("a\uFFFD"));
}

TEST(TextCodecs, UnsupportedIds) {
  // Ids are matched exactly: upper case is refused, and so is "euc-kr", although the label of
  // cp949 mentions that name.
  for (const char *id : {"epub", "pdf", "UTF-8", "", "euc-kr"}) {
    const QString sid = QString::fromLatin1(id);
    try {
      TextCodecs::decode("abc", sid);
      ADD_FAILURE() << id;
    } catch (const UnsupportedEncodingError &e) {
      EXPECT_EQ(e.message(), QStringLiteral("지원하지 않는 인코딩: ") + sid);
    }
    EXPECT_THROW(TextCodecs::decodeStrict("abc", sid), UnsupportedEncodingError) << id;
    EXPECT_THROW(TextCodecs::preview("abc", sid), UnsupportedEncodingError) << id;
    // Asking for a label does not throw for an unknown id; the id itself comes back.
    EXPECT_EQ(TextCodecs::displayName(sid), sid);
    EXPECT_FALSE(TextCodecs::isSupported(sid));
  }
}

TEST(TextCodecs, DisplayNames) {
  const std::pair<const char *, QString> names[] = {
      {"utf-8", "UTF-8"},
      {"utf-16le", "UTF-16 LE"},
      {"utf-16be", "UTF-16 BE"},
      {"cp949", QStringLiteral("한국어 (CP949/EUC-KR)")},
      {"gbk", QStringLiteral("중국어 간체 (GBK)")},
      {"big5", QStringLiteral("중국어 번체 (Big5)")},
      {"latin1", "Latin-1"},
  };
  // Collected in the order of the table above, so the last check fixes the order of encodingIds()
  // as well as its content.
  QStringList ids;
  for (const auto &[id, label] : names) {
    EXPECT_EQ(TextCodecs::displayName(QString::fromLatin1(id)), label);
    ids << QString::fromLatin1(id);
  }
  EXPECT_EQ(TextCodecs::encodingIds(), ids);
}

TEST(TextCodecs, PreviewDropsTheCutCharacter) {
  Icu icu("windows-949-2000");
  // The 600th byte is a lead byte: the cut pair leaves one U+FFFD, dropped.
  const QByteArray cp = QByteArray(599, 'a') + icu.encode(QStringLiteral("가나"));
  // The preview reads 600 bytes: 599 letters and the first half of 가. That half would decode to
  // U+FFFD, so 599 characters remain.
  EXPECT_EQ(TextCodecs::preview(cp, u"cp949"), QString(599, u'a'));
  const QByteArray u8 = QByteArray(599, 'a') + QStringLiteral("한").toUtf8();
  EXPECT_EQ(TextCodecs::preview(u8, u"utf-8"), QString(599, u'a'));
  // Only one is dropped, and a short input is decoded whole.
  EXPECT_EQ(TextCodecs::preview(bytes({'x', 0x80, 0x80}), u"utf-8"), units({'x', 0xFFFD}));
  EXPECT_EQ(TextCodecs::preview(icu.encode(QStringLiteral("가나")), u"cp949"), QStringLiteral("가나"));
  EXPECT_EQ(TextCodecs::preview({}, u"utf-16le"), "");
  // One byte is one character in Latin-1, so the length shows the limit directly: 600 of the 1,000
  // bytes.
  EXPECT_EQ(TextCodecs::preview(QByteArray(1000, 'z'), u"latin1").size(), 600);
}
