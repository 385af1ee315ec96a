// Texts whose lines are far longer than a screen, up to a text without a
// single line feed: the line index cuts such a line into lines of bounded
// length, the open pipeline cuts it into pieces of bounded size, and neither
// changes the text, its identity or any offset into it.

#include "core/encoding/dbcs_codec.h"
#include "core/encoding/text_codecs.h"
#include "core/text/text_open.h"
#include "support/test_rng.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

using namespace parvel;

namespace {

using test::Rng;

const char16_t *const kWords[] = {u"그녀는",   u"하늘을",   u"바라보았다", u"조용히", u"바람이",
                                  u"불어왔다", u"이야기를", u"제1화",      u"왕국의", u"운명이"};
const char16_t *const kHan[] = {u"她", u"他们", u"天空", u"安静地", u"故事", u"第一章", u"王国", u"命运"};

// `chars` units of words separated as given (Korean with spaces, Chinese
// without), a line end only every `lineEvery` units (0: never).
QString prose(qsizetype chars, bool korean, qsizetype lineEvery, QStringView lineEnd, quint64 seed) {
  Rng rng{seed};
  QString s;
  s.reserve(chars + 64);
  qsizetype sinceLine = 0;
  while (s.size() < chars) {
    const qsizetype before = s.size();
    if (korean) {
      s += QStringView(kWords[rng.below(int(std::size(kWords)))]);
      s += rng.below(9) == 0 ? QStringView(u". ") : QStringView(u" ");
    } else {
      s += QStringView(kHan[rng.below(int(std::size(kHan)))]);
      if (rng.below(9) == 0)
        s += u'。';
    }
    sinceLine += s.size() - before;
    if (lineEvery > 0 && sinceLine >= lineEvery) {
      s += lineEnd;
      sinceLine = 0;
    }
  }
  return s;
}

QByteArray icuEncode(const char *name, const QString &s) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter *c = ucnv_open(name, &e);
  QByteArray out(s.size() * 3 + 16, Qt::Uninitialized);
  const int n = ucnv_fromUChars(c, out.data(), int(out.size()), reinterpret_cast<const UChar *>(s.utf16()),
                                int(s.size()), &e);
  ucnv_close(c);
  EXPECT_TRUE(U_SUCCESS(e)) << name << " " << u_errorName(e);
  out.resize(n);
  return out;
}

QByteArray utf16le(const QString &s) {
  return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

struct LongBook {
  const char *name;
  std::function<QByteArray()> make;
  const char *encoding; // forced: the detection is not what is tested
  // A line of Han in GBK without a byte below 0x40 has no place inside it
  // where a piece may end, so it is one piece; read apart, each small piece
  // would look for its end through the rest of it.
  bool cuttable = true;
};

const LongBook kLongBooks[] = {
    {"utf8_one_line", [] { return prose(300'000, true, 0, u"", 1).toUtf8(); }, "utf-8"},
    {"utf8_bom_crlf_long_lines",
     [] { return "\xEF\xBB\xBF" + prose(300'000, true, 70'000, u"\r\n", 2).toUtf8(); }, "utf-8"},
    {"cp949_one_line", [] { return icuEncode("windows-949-2000", prose(300'000, true, 0, u"", 3)); },
     "cp949"},
    {"cp949_crlf_long_lines",
     [] { return icuEncode("windows-949-2000", prose(300'000, true, 50'000, u"\r\n", 4)); }, "cp949"},
    {"utf16le_one_line", [] { return utf16le(prose(300'000, true, 0, u"", 5)); }, "utf-16le"},
    {"utf16le_crlf_long_lines", [] { return utf16le(prose(300'000, true, 40'000, u"\r\n", 6)); }, "utf-16le"},
    {"gbk_one_line_without_spaces",
     [] { return icuEncode("windows-936-2000", prose(300'000, false, 0, u"", 7)); }, "gbk", false},
    {"utf8_one_line_without_spaces_with_pairs",
     [] {
       QString s = prose(300'000, false, 0, u"", 8);
       for (qsizetype i = 100; i + 2 < s.size(); i += 997)
         s.replace(i, 2, QStringLiteral("\U0001F600"));
       return s.toUtf8();
     },
     "utf-8"},
    {"utf8_cr_only_line_ends", [] { return prose(300'000, true, 60, u"\r", 9).toUtf8(); }, "utf-8"},
    {"utf8_one_damaged_line",
     [] {
       QByteArray b = prose(300'000, true, 0, u"", 10).toUtf8();
       // Stray continuation bytes (runs of them too), cut sequences.
       for (qsizetype i = 5000; i + 8 < b.size(); i += 7001)
         std::memset(b.data() + i, 0x80 | (i & 0x3F), size_t(1 + (i % 7)));
       for (qsizetype i = 9000; i + 1 < b.size(); i += 13001)
         b[i] = char(0xE3);
       return b;
     },
     "utf-8"},
};

void PrintTo(const LongBook &b, std::ostream *os) {
  *os << b.name;
}

// What the text of a line is: up to its line feed, or up to where the next
// line goes on.
QStringView lineText(const QString &text, const TextIndex &index, qint64 line) {
  const qint64 start = index.lineStarts[line];
  return QStringView(text).sliced(start, index.lineEnd(line) - start);
}

// Every line of the index is at most kMaxLineUnits long; the lines, joined
// with a line feed where the index has none of its cuts, are the text; a cut
// is never right after a line feed nor inside a surrogate pair.
void expectBoundedLines(const QString &text, const TextIndex &index) {
  ASSERT_EQ(index.length, text.size());
  ASSERT_FALSE(index.lineStarts.isEmpty());
  QString joined;
  joined.reserve(text.size());
  qint64 longest = 0;
  for (qint64 k = 0; k < index.lineStarts.size(); ++k) {
    const QStringView line = lineText(text, index, k);
    longest = std::max<qint64>(longest, line.size());
    if (k > 0 && !index.beginsAtCut(k))
      joined += u'\n';
    joined += line;
    if (index.beginsAtCut(k)) {
      const qint64 at = index.lineStarts[k];
      ASSERT_GT(at, 0);
      EXPECT_NE(text[at - 1], u'\n') << k;
      EXPECT_FALSE(text[at - 1].isHighSurrogate() && text[at].isLowSurrogate()) << k;
      // A cut only in a line too long to be one.
      EXPECT_GT(index.lineStarts[k] - index.lineStarts[k - 1], kMaxLineUnits - kLineCutWindow) << k;
    }
  }
  EXPECT_LE(longest, kMaxLineUnits);
  EXPECT_TRUE(joined == text);
  for (const ChapterMark &c : index.chapters)
    EXPECT_FALSE(index.beginsAtCut(c.line)) << c.offset;
}

} // namespace

class LongLines : public ::testing::TestWithParam<LongBook> {};

// Whole, in pieces of any size on any number of threads, or read piece by
// piece: the same text as the codec's own decoding gives, the same identity
// and the same index as the index of that text, its lines bounded.
TEST_P(LongLines, OpenLikeTheirTextWithBoundedLines) {
  const LongBook &b = GetParam();
  const QByteArray bytes = b.make();
  const QString encoding = QString::fromLatin1(b.encoding);
  const OpenedText plain = openTextBytes(bytes, encoding);
  const QString expected = normalizeText(TextCodecs::decode(bytes, plain.encoding));
  ASSERT_TRUE(plain.text == expected);
  EXPECT_EQ(plain.hash, contentHash(expected));
  const TextIndex index = buildTextIndex(expected);
  EXPECT_EQ(plain.index, index);
  expectBoundedLines(expected, index);

  const struct {
    qsizetype pieceBytes;
    int threads;
  } tunings[] = {{4099, 4}, {65536, 3}, {1, 2}, {300, 1}, {0, 8}};
  for (const auto &tu : tunings) {
    SCOPED_TRACE(testing::Message() << tu.pieceBytes << " bytes, " << tu.threads << " threads");
    TextOpenTuning tuning;
    tuning.pieceBytes = tu.pieceBytes;
    tuning.threads = tu.threads;
    const OpenedText t = openTextBytesWith(bytes, encoding, tuning);
    EXPECT_TRUE(t.text == expected);
    EXPECT_EQ(t.hash, plain.hash);
    EXPECT_EQ(t.index, index);

    const TextReadAt readAt = [&](qint64 offset, char *out, qsizetype size) {
      const qsizetype n = std::clamp<qsizetype>(bytes.size() - qsizetype(offset), 0, size);
      std::memcpy(out, bytes.constData() + offset, size_t(n));
      return n;
    };
    // (Pieces of a byte read apart would each read past the reach to find
    // their ends: too slow to be worth it here.)
    if (tu.pieceBytes == 1 || (!b.cuttable && tu.pieceBytes > 0 && tu.pieceBytes < 65536))
      continue;
    const std::optional<OpenedText> s = openTextStreamWith(bytes.size(), readAt, encoding, tuning);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->text == expected);
    EXPECT_EQ(s->hash, plain.hash);
    EXPECT_EQ(s->index, index);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, LongLines, ::testing::ValuesIn(kLongBooks),
                         [](const ::testing::TestParamInfo<LongBook> &info) {
                           return std::string(info.param.name);
                         });

// A text read piece by piece is read about once, in pieces of about the
// asked size, also when it holds no line feed at all: each piece ends within
// a bounded distance of where it was asked to, not at the next line feed.
TEST(LongLinePieces, AreReadOnceInBoundedPieces) {
  const QByteArray oneLine = prose(2'000'000, true, 0, u"", 11).toUtf8();
  const QByteArray manyLines = prose(2'000'000, true, 200, u"\n", 11).toUtf8();
  constexpr qsizetype kPiece = 65536;
  for (const QByteArray *bytes : {&oneLine, &manyLines}) {
    SCOPED_TRACE(bytes == &oneLine ? "one line" : "many lines");
    std::mutex mutex;
    qint64 total = 0, largest = 0;
    bool head = true; // the first read is the head the encoding is detected from
    const TextReadAt readAt = [&](qint64 offset, char *out, qsizetype size) {
      const qsizetype n = std::clamp<qsizetype>(bytes->size() - qsizetype(offset), 0, size);
      std::memcpy(out, bytes->constData() + offset, size_t(n));
      std::lock_guard lock(mutex);
      if (!std::exchange(head, false)) {
        total += n;
        largest = std::max<qint64>(largest, n);
      }
      return n;
    };
    for (const int threads : {1, 4}) {
      total = largest = 0;
      head = true;
      TextOpenTuning tuning;
      tuning.pieceBytes = kPiece;
      tuning.threads = threads;
      const std::optional<OpenedText> t = openTextStreamWith(bytes->size(), readAt, std::nullopt, tuning);
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->hash, contentHash(QString::fromUtf8(*bytes)));
      // Each piece reads its own bytes and a little past them to find its end.
      EXPECT_LT(total, bytes->size() * 3 / 2) << threads;
      EXPECT_LT(largest, 2 * kPiece) << threads;
    }
  }
}

// A piece of CP949, GBK or Big5 may end inside a line after a byte below
// 0x40: no pair of the three tables ends with one, so the decoder is between
// two characters there whatever came before.
TEST(LongLinePieces, DoubleByteCutsFallBetweenCharacters) {
  for (const DbcsCodePage page : {DbcsCodePage::cp949, DbcsCodePage::gbk, DbcsCodePage::big5}) {
    const DbcsTable &table = DbcsTable::get(page);
    for (int lead = 0x80; lead < 0x100; ++lead) {
      for (int trail = 0; trail < 0x40; ++trail) {
        const char pair[2] = {char(lead), char(trail)};
        bool errors = false;
        const QString s = table.decodeLossy(QByteArrayView(pair, 2), &errors);
        ASSERT_EQ(s.size(), 2) << int(page) << " " << lead << " " << trail;
        EXPECT_EQ(s[1], QChar(trail)) << int(page) << " " << lead << " " << trail;
      }
    }
  }
}

// The cut of a long line: after the last space before the bound, else at
// the bound but never inside a surrogate pair or before a mark.
TEST(LongLineIndex, CutsBetweenWordsOrCharacters) {
  constexpr qint64 L = kMaxLineUnits;
  const QString spaced = QString(3 * L, u'가').replace(L - 100, 1, u' ');
  EXPECT_EQ(lineCutAfter(spaced, 0), L - 99);
  // A sentence's end before it wins over a later space.
  QString sentences = spaced;
  sentences.replace(L - 201, 2, QStringLiteral(". "));
  EXPECT_EQ(lineCutAfter(sentences, 0), L - 199);
  QString han(3 * L, u'字');
  han[L - 50] = QChar(0x3002);
  EXPECT_EQ(lineCutAfter(han, 0), L - 49);
  const QString plain(5 * L, u'字');
  EXPECT_EQ(lineCutAfter(plain, 0), L);
  QString pairs;
  while (pairs.size() < 5 * L)
    pairs += QStringLiteral("\U0001F600");
  const qint64 pairCut = lineCutAfter(pairs, 1);
  EXPECT_FALSE(pairs[pairCut].isLowSurrogate());
  QString marks(5 * L, u'e');
  marks[L] = QChar(0x0301);
  EXPECT_EQ(lineCutAfter(marks, 0), L - 1);

  // One line of 2.5 bounds: three lines, the last two beginning at cuts.
  const qint64 n = 5 * L / 2;
  const TextIndex index = buildTextIndex(QString(n, u'字') + u'\n' + u'x');
  EXPECT_EQ(index.lineStarts, (QList<quint32>{0, quint32(L), quint32(2 * L), quint32(n + 1)}));
  EXPECT_EQ(index.cutLines, (QList<quint32>{1, 2}));
  EXPECT_EQ(index.lineEnd(0), L);
  EXPECT_EQ(index.lineEnd(2), n);
  EXPECT_EQ(index.lineEnd(3), n + 2);
  EXPECT_EQ(index.lineForOffset(2 * L + 5), 2);
  EXPECT_TRUE(index.beginsAtCut(1));
  EXPECT_FALSE(index.beginsAtCut(3));
  // A line of exactly the bound stays one.
  EXPECT_EQ(buildTextIndex(QString(L, u'a')).lineStarts, QList<quint32>{0});
  EXPECT_EQ(buildTextIndex(QString(L + 1, u'a')).lineStarts, (QList<quint32>{0, quint32(L)}));
}
