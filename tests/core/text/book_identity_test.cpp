// The identity of a book (content hash, chapter list, character count, line
// index) is what its reading position, bookmarks and synchronised records
// hang on. These books are generated, opened, and the results compared with
// values recorded once: any change to the open pipeline must leave them as
// they are, byte for byte.

#include "core/text/text_open.h"
#include "core/util/errors.h"
#include "core/util/sha256.h"
#include "support/test_rng.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

using namespace parvel;

namespace {

using test::Rng;

const char16_t *const kKoreanWords[] = {
    u"그녀는", u"그는",   u"우리는",   u"하늘을", u"바라보았다", u"조용히", u"천천히", u"갑자기",
    u"마음이", u"바람이", u"불어왔다", u"별이",   u"문을",       u"열었다", u"제가",   u"이야기를",
    u"손을",   u"검을",   u"주문을",   u"외웠다", u"왕국의",     u"운명이", u"작은",   u"마을에",
};
const char16_t *const kChineseWords[] = {
    u"她", u"他们", u"天空", u"安静地", u"慢慢", u"突然", u"心里", u"风",   u"星星", u"打开",
    u"门", u"故事", u"第一", u"次",     u"手",   u"剑",   u"王国", u"命运", u"小",   u"村庄",
};

// Heading lines of every form the detector knows, and lines that only look
// like one at the start.
const char16_t *const kKoreanHeadings[] = {
    u"제%1화",          u"제 %1 화 새로운 시작",
    u"[제%1화]",        u"%1화",
    u"프롤로그",        u"에필로그",
    u"Chapter %1",      u"  제%1장  ",
    u"제%1화는 아니다", u"제가 %1화를 읽었다",
    u"외전 - %1",       u"ep.%1",
    u"【제%1화】",      u"제백%1화",
    u"Part IV",
};
const char16_t *const kChineseHeadings[] = {
    u"第%1章", u"第 %1 章 风起", u"第十二回", u"第一次见面", u"%1章", u"序章", u"Chapter %1",
};

// About `chars` units of prose with a heading every 40 to 300 lines, line
// ends as given.
QString makeProse(bool korean, qsizetype chars, QStringView lineEnd, quint64 seed) {
  Rng rng{seed};
  QString s;
  s.reserve(chars + 1024);
  int episode = 1;
  int untilHeading = 0;
  while (s.size() < chars) {
    if (untilHeading-- <= 0) {
      const auto &h = korean ? kKoreanHeadings : kChineseHeadings;
      const int count = korean ? int(std::size(kKoreanHeadings)) : int(std::size(kChineseHeadings));
      QString line = QString::fromUtf16(h[rng.below(count)]);
      if (line.contains(u"%1"))
        line = line.arg(episode++);
      s += line;
      untilHeading = 40 + rng.below(260);
    } else if (rng.below(12) != 0) {
      const int words = 3 + rng.below(40);
      for (int w = 0; w < words; ++w) {
        s += QStringView(korean ? kKoreanWords[rng.below(int(std::size(kKoreanWords)))]
                                : kChineseWords[rng.below(int(std::size(kChineseWords)))]);
        if ((w + 1) % 9 == 0 || w + 1 == words)
          s += korean ? u'.' : u'。';
        if (korean && w + 1 < words)
          s += u' ';
      }
    }
    s += lineEnd;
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

// Stray bytes at random places, a byte that would start a sequence right
// before some line feeds, a lone CR here and there and a cut sequence at the
// very end.
void damage(QByteArray &b, quint64 seed) {
  static const uchar kBad[] = {0x80, 0xFF, 0xC3, 0xE0, 0xED, 0xF4, 0x81, 0xA1, 0xFE, '\r'};
  Rng rng{seed};
  uchar *p = reinterpret_cast<uchar *>(b.data());
  const qsizetype n = b.size();
  for (qsizetype k = 0; k < n / 3000; ++k)
    p[qsizetype(rng.next() % quint64(n))] = kBad[rng.below(int(std::size(kBad)))];
  for (qsizetype i = 1, seen = 0; i < n; ++i) {
    if (p[i] == '\n' && ++seen % 97 == 0)
      p[i - 1] = kBad[rng.below(int(std::size(kBad)))];
  }
  if (n > 0)
    p[n - 1] = 0xE0;
}

QByteArray utf16le(const QString &s) {
  return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

struct Book {
  const char *name;
  std::function<QByteArray()> make;
  const char *forced; // none: detected
  const char *encoding;
  const char *hash;
  qint64 length;
  qsizetype lines;
  const char *lineDigest;
  qsizetype chapters;
  const char *chapterDigest;
};

void PrintTo(const Book &b, std::ostream *os) {
  *os << b.name;
}

QString digestOfLines(const TextIndex &index) {
  Sha256 h;
  for (quint32 v : index.lineStarts)
    h.add(QByteArrayView(reinterpret_cast<const char *>(&v), sizeof v));
  return h.hexDigest();
}

QString digestOfChapters(const TextIndex &index) {
  QString all;
  for (const ChapterMark &c : index.chapters)
    all += QStringLiteral("%1 %2 %3\n").arg(c.offset).arg(c.line).arg(c.title);
  return Sha256::hexOf(all.toUtf8());
}

constexpr qsizetype kChars = 600'000;

QByteArray damagedUtf8() {
  QByteArray b = makeProse(true, kChars, u"\n", 3).toUtf8();
  damage(b, 30);
  return b;
}

QByteArray damagedUtf8Crlf() {
  QByteArray b = makeProse(true, kChars, u"\r\n", 4).toUtf8();
  damage(b, 40);
  return b;
}

const Book kBooks[] = {
    {"utf8", [] { return makeProse(true, kChars, u"\n", 1).toUtf8(); }, nullptr, "utf-8",
     "db5daeb7be82a79a4a78e2fa17f381ed904445be78b9a203a4e338305f5255f7", 600084, 7310,
     "6278554417fd132e0731a7d5e6608bdea1b7784c214675802f8c4d3380ed17ab", 37,
     "254320959445e088c3300f99c9038ad070e32295e39c93808e94aea83b8687b7"},
    {"utf8_bom_crlf", [] { return "\xEF\xBB\xBF" + makeProse(true, kChars, u"\r\n", 2).toUtf8(); }, nullptr,
     "utf-8", "ac3233605b7ef30979364dbb341bd2dca02860009310682c9d1adafd59cc7c58", 592757, 7244,
     "c283fee9d03aebd64b0cd09d89cd5cee9eea6fcdc156b3e4cbabcb6b35b8d1d7", 38,
     "9c3476d7fca7a016f73f837df603d5818fc30b9dac0c71f7aa1f8a6da9a9d16d"},
    {"utf8_damaged", damagedUtf8, nullptr, "gbk",
     "4131dbb54eaf7e3e4a319ebe086c9d9a886ff65235e989b4600e588336c3470b", 868042, 7382,
     "a95e140a9c5c0e0f168c29f699b6b2c78faae85be75e871f9a971bf30a4e47ed", 6,
     "a452cf115b7f4e8ca103d1dbe338797de06f230d7a99670319ae61749e2be3d2"},
    {"utf8_crlf_damaged", damagedUtf8Crlf, nullptr, "gbk",
     "f70bb93dbc5fd84cdc1ca744e8595219b62a37097432bd4751997b87850e89af", 857708, 7314,
     "56637358ea296e6ef077feb6b0c97de2848b911ddb9fa9c6567e8cbf246e061c", 9,
     "06bac9529d572a994decb9930b8231aa70214af05a96073d19b2aafdc8f96410"},
    {"utf8_damaged_forced", damagedUtf8, "utf-8", "utf-8",
     "858768ef68bc9bafd75dd5fd33e3310ed3623453ac891259f236f515da4f1a4a", 600565, 7382,
     "a7ceb439848f7d16263466f6dffb5d94ec4cb6cd58c949372c2d7341af0d4dcb", 28,
     "28cb1a29672da998a3d5555b6ab14d8dd21c68ec65b114adb52dccbb9b1d5568"},
    {"utf8_crlf_damaged_forced", damagedUtf8Crlf, "utf-8", "utf-8",
     "2ae14c8a11ca952e950ab6a2e2eb02527d1dd24fe9a1851b848d109c056b8083", 593393, 7314,
     "5b1cfefa1084039c839dbf5adaeabcac0f7f68b90f8e30d6bbed5d6d84f173b0", 37,
     "4376e9ed76fb84da71a20968ce7619b80efc41700493b2e1b1e9144ad3b97d1a"},
    {"cp949_crlf", [] { return icuEncode("windows-949-2000", makeProse(true, kChars, u"\r\n", 5)); }, nullptr,
     "cp949", "071d2644a2b79b9d911d4cfcf3ad485bb61d36c71c647f548645b206ed633b8f", 592855, 7201,
     "52042c19603104eed8a75d60f1ae505b5bf4898fba922f6c82ef2c2a0b1e90f5", 30,
     "5489c9bed26691a27c2e6778e5506872fb86500abbcaa9adec5d7a67860d141b"},
    {"cp949_crlf_damaged",
     [] {
       QByteArray b = icuEncode("windows-949-2000", makeProse(true, kChars, u"\r\n", 6));
       damage(b, 60);
       return b;
     },
     nullptr, "cp949", "e61fb7910481307335ed89992989d9e5207e2ec0a624b72499b3bac19ebf3e20", 592965, 7256,
     "68f27420ae032343cdb679aa949ad6a353dc57f4c5ff955a3f006f59982164e2", 31,
     "1193cd14e899c78c57282e7e3fcb3569d7f761d34330b78063c4f69303e7f615"},
    {"gbk", [] { return icuEncode("windows-936-2000", makeProse(false, kChars, u"\n", 7)); }, nullptr, "gbk",
     "febb3745ee32231f424e898124c9a9a9849ea80f56090f65942e963e61239843", 600010, 15499,
     "3db2f361abcaecc567c400da81f7696a399dbcac20655ae037fd88ffdfd1c640", 49,
     "db25a4b1e8ed5a9b33456c56151f0339ddabda76d87e4c624f2d6b5436a77792"},
    {"gbk_damaged",
     [] {
       QByteArray b = icuEncode("windows-936-2000", makeProse(false, kChars, u"\r\n", 8));
       damage(b, 80);
       return b;
     },
     nullptr, "gbk", "6fac698cec662792f9edc9eaa3adf8389bba2d94e90a964d36758f98c47b45e1", 585104, 15207,
     "68a09f856928e0214fd93711492caceef7daac64d982df1cec5c3263cee9aac9", 41,
     "3a7e480a976815377e5d3afb9c3c149163b7a8087b4c5bff1697a491fadb239a"},
    {"big5", [] { return icuEncode("windows-950-2000", makeProse(false, kChars, u"\n", 9)); }, nullptr,
     "big5", "86be84beb08bb0d4b6c50213837efb7bfb6f77506c82fa296238d5d79b92d21b", 600042, 15630,
     "9762879121a2b391add7d9b817c1ac009b8eca58f26bdb6b1b9eca2ad945da6e", 58,
     "62ab759f9756600842b6051c5f4395e0499862028230eae93d2f4534cad771b3"},
    {"big5_damaged",
     [] {
       QByteArray b = icuEncode("windows-950-2000", makeProse(false, kChars, u"\r\n", 10));
       damage(b, 100);
       return b;
     },
     nullptr, "big5", "638cca54ab3999b6ce9df49820bf676be8fdbdd2526cad0630e3afd77fa33c50", 585262, 15081,
     "49f421a30cec69b2be3a425ae0292e754296eef789aa6c3d64e34f4e0c8768fc", 56,
     "80023a21bf88fa30868fb0a813b1c203d2ca6851730e74545dcdc81aed70c313"},
    {"utf16le_crlf", [] { return utf16le(makeProse(true, kChars, u"\r\n", 11)); }, nullptr, "utf-16le",
     "7d287c039814841932f1cc0c3c1d407799f3c55edabfe94b7ce12e6fd48e5161", 592775, 7235,
     "72577f37065b29a25fdd6c18c008fe2d676c8f9646ca2625fa52e51ca09b93e7", 31,
     "424437c0828cc3f1c4cd4e773af1ffa483ebf3b130137f65bacd60dff5af5173"},
    {"utf16le_damaged",
     [] {
       QString s = makeProse(true, kChars, u"\r\n", 12);
       // Unpaired surrogates, a pair, lone CRs.
       for (qsizetype i = 1000; i + 2 < s.size(); i += 7919)
         s[i] = QChar(i % 3 == 0 ? 0xD800 : i % 3 == 1 ? 0xDC01 : u'\r');
       s.insert(5000, QStringLiteral("\U0001F600"));
       return utf16le(s);
     },
     nullptr, "utf-16le", "ba118a241ce62ff52857da278e897f09a62ffc76ac3a244a0353d4da399dcff2", 592791, 7268,
     "fed46a09f3f88de349d53e567b82f962d36961f36746a5164cdce518fc50ee34", 33,
     "60563e6ca8c53ad5677b0f16dd3cc95aa779e5dcb3fbd780dd200e87bc09b700"},
};

} // namespace

class BookIdentity : public ::testing::TestWithParam<Book> {};

TEST_P(BookIdentity, StaysAsRecorded) {
  const Book &b = GetParam();
  const QByteArray bytes = b.make();
  const OpenedText t =
      openTextBytes(bytes, b.forced ? std::optional<QString>(QString::fromLatin1(b.forced)) : std::nullopt);
  EXPECT_EQ(t.encoding, b.encoding);
  EXPECT_EQ(t.hash, b.hash);
  EXPECT_EQ(t.index.length, t.text.size());
  EXPECT_EQ(t.text.size(), b.length);
  EXPECT_EQ(t.index.lineStarts.size(), b.lines);
  EXPECT_EQ(digestOfLines(t.index), b.lineDigest);
  EXPECT_EQ(t.index.chapters.size(), b.chapters);
  EXPECT_EQ(digestOfChapters(t.index), b.chapterDigest);
  // The text itself is what was hashed.
  EXPECT_EQ(contentHash(t.text), t.hash);
  // Forcing the detected id gives the same book.
  const OpenedText forced = openTextBytes(bytes, t.encoding);
  EXPECT_EQ(forced.hash, t.hash);
  EXPECT_EQ(forced.text, t.text);
  EXPECT_EQ(forced.index, t.index);
  // The row as it would be recorded, for a deliberate change of identity.
  if (HasFailure())
    std::printf("    {\"%s\", ..., \"%s\", \"%s\", \"%s\", %lld, %lld, \"%s\", %lld, \"%s\"},\n", b.name,
                b.forced ? b.forced : "nullptr", qPrintable(t.encoding), qPrintable(t.hash),
                qint64(t.text.size()), qint64(t.index.lineStarts.size()), qPrintable(digestOfLines(t.index)),
                qint64(t.index.chapters.size()), qPrintable(digestOfChapters(t.index)));
}

// Cut into small pieces and opened on several threads, or on one, with the
// input handed back as it is used up: the pieces are an inner matter.
TEST_P(BookIdentity, SameInAnyPiecesOnAnyNumberOfThreads) {
  const Book &b = GetParam();
  const QByteArray bytes = b.make();
  const std::optional<QString> forced =
      b.forced ? std::optional<QString>(QString::fromLatin1(b.forced)) : std::nullopt;
  const struct {
    qsizetype pieceBytes;
    int threads;
    bool release;
  } tunings[] = {{4099, 4, false}, {65536, 3, true}, {4099, 1, true}, {1, 2, false}};
  for (const auto &tu : tunings) {
    SCOPED_TRACE(testing::Message() << tu.pieceBytes << " bytes, " << tu.threads << " threads");
    QByteArray owned(bytes.constData(), bytes.size());
    TextOpenTuning tuning;
    tuning.pieceBytes = tu.pieceBytes;
    tuning.threads = tu.threads;
    tuning.releaseInput = tu.release;
    const OpenedText t = openTextBytesWith(owned, forced, tuning);
    EXPECT_EQ(t.encoding, b.encoding);
    EXPECT_EQ(t.hash, b.hash);
    EXPECT_EQ(t.text.size(), b.length);
    EXPECT_EQ(t.index.lineStarts.size(), b.lines);
    EXPECT_EQ(digestOfLines(t.index), b.lineDigest);
    EXPECT_EQ(t.index.chapters.size(), b.chapters);
    EXPECT_EQ(digestOfChapters(t.index), b.chapterDigest);
  }
}

// Read piece by piece as it is decoded, in pieces of several sizes, on one
// thread or several: the reading is an inner matter too.
TEST_P(BookIdentity, SameWhenReadPieceByPiece) {
  const Book &b = GetParam();
  const QByteArray bytes = b.make();
  const std::optional<QString> forced =
      b.forced ? std::optional<QString>(QString::fromLatin1(b.forced)) : std::nullopt;
  std::atomic<int> reads{0};
  const TextReadAt readAt = [&](qint64 offset, char *out, qsizetype size) {
    ++reads;
    const qsizetype n = std::clamp<qsizetype>(bytes.size() - qsizetype(offset), 0, size);
    std::memcpy(out, bytes.constData() + offset, size_t(n));
    return n;
  };
  const struct {
    qsizetype pieceBytes;
    int threads;
  } tunings[] = {{4099, 4}, {65536, 3}, {4099, 1}, {300, 2}, {0, 8}};
  for (const auto &tu : tunings) {
    SCOPED_TRACE(testing::Message() << tu.pieceBytes << " bytes, " << tu.threads << " threads");
    TextOpenTuning tuning;
    tuning.pieceBytes = tu.pieceBytes;
    tuning.threads = tu.threads;
    reads = 0;
    const std::optional<OpenedText> t = openTextStreamWith(bytes.size(), readAt, forced, tuning);
    ASSERT_TRUE(t.has_value());
    EXPECT_GT(reads.load(), 2);
    EXPECT_EQ(t->encoding, b.encoding);
    EXPECT_EQ(t->hash, b.hash);
    EXPECT_EQ(t->text.size(), b.length);
    EXPECT_EQ(t->index.lineStarts.size(), b.lines);
    EXPECT_EQ(digestOfLines(t->index), b.lineDigest);
    EXPECT_EQ(t->index.chapters.size(), b.chapters);
    EXPECT_EQ(digestOfChapters(t->index), b.chapterDigest);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, BookIdentity, ::testing::ValuesIn(kBooks),
                         [](const ::testing::TestParamInfo<Book> &info) {
                           return std::string(info.param.name);
                         });

// A book of several megabytes opened as a file is: pieces of the default size
// on several threads, the input handed back in whole huge pages as the hash
// passes it. The result is what one pass over the whole input on one thread
// gives, so no piece is read after its memory went back.
TEST(BookIdentityLarge, SameWhenTheInputIsHandedBackWhileOpening) {
  const QString prose = makeProse(true, 3'000'000, u"\r\n", 13);
  const struct {
    const char *name;
    QByteArray bytes;
  } books[] = {
      {"utf-8", prose.toUtf8()},
      {"cp949", icuEncode("windows-949-2000", prose)},
      {"utf-16le", utf16le(prose)},
  };
  for (const auto &b : books) {
    SCOPED_TRACE(b.name);
    ASSERT_GT(b.bytes.size(), qsizetype(4) << 20);
    TextOpenTuning whole;
    whole.pieceBytes = b.bytes.size();
    whole.threads = 1;
    const OpenedText expected = openTextBytesWith(b.bytes, std::nullopt, whole);
    EXPECT_EQ(expected.encoding, QString::fromLatin1(b.name));
    for (const int threads : {1, 4}) {
      QByteArray owned(b.bytes.constData(), b.bytes.size());
      TextOpenTuning tuning;
      tuning.threads = threads;
      tuning.releaseInput = true;
      const OpenedText t = openTextBytesWith(owned, std::nullopt, tuning);
      EXPECT_EQ(t.hash, expected.hash) << threads;
      EXPECT_EQ(t.text, expected.text) << threads;
      EXPECT_EQ(t.index, expected.index) << threads;
    }
  }
}

// A CP949 book longer than the end that goes back in small pages, so its
// input goes back both in huge pages and in small ones while its pieces are
// placed: the result is the one pass's, and when the open is done no whole
// page of the input is held any more (they read as zero once handed back).
TEST(BookIdentityLarge, ACp949InputGoesBackToItsLastPageAndReadsTheSame) {
  const QByteArray bytes = icuEncode("windows-949-2000", makeProse(true, 7'500'000, u"\r\n", 21));
  ASSERT_GT(bytes.size(), qsizetype(12) << 20);
  TextOpenTuning whole;
  whole.pieceBytes = bytes.size();
  whole.threads = 1;
  const OpenedText expected = openTextBytesWith(bytes, std::nullopt, whole);
  EXPECT_EQ(expected.encoding, QStringLiteral("cp949"));
  const struct {
    qsizetype pieceBytes;
    int threads;
  } tunings[] = {{0, 1}, {0, 4}, {4099, 8}};
  for (const auto &tu : tunings) {
    SCOPED_TRACE(testing::Message() << tu.pieceBytes << " bytes, " << tu.threads << " threads");
    QByteArray owned(bytes.constData(), bytes.size());
    TextOpenTuning tuning;
    tuning.pieceBytes = tu.pieceBytes;
    tuning.threads = tu.threads;
    tuning.releaseInput = true;
    const OpenedText t = openTextBytesWith(owned, std::nullopt, tuning);
    EXPECT_EQ(t.hash, expected.hash);
    EXPECT_EQ(t.text, expected.text);
    EXPECT_EQ(t.index, expected.index);
    const auto page = quintptr(4096);
    const char *from = reinterpret_cast<const char *>((quintptr(owned.constData()) + page - 1) & ~(page - 1));
    const char *to = reinterpret_cast<const char *>(quintptr(owned.constData() + owned.size()) & ~(page - 1));
    EXPECT_EQ(std::find_if(from, to, [](char c) { return c != 0; }), to)
        << "the input is still held from byte "
        << (std::find_if(from, to, [](char c) { return c != 0; }) - owned.constData());
  }
}

// An input that is not as long as it was said to be, because it shrank or
// grew while it was read, gives no text (the file loader then refuses the
// file); a read that fails fails the open with its error.
TEST(BookIdentityLarge, AStreamThatChangesLengthOrFailsGivesNoText) {
  const QByteArray bytes = makeProse(true, 200'000, u"\n", 14).toUtf8();
  const qsizetype size = bytes.size();
  struct Case {
    const char *name;
    qsizetype said;   // the length the stream is opened with
    qsizetype shrink; // the input ends here after the first read (-1: it does not)
    bool fails;
    bool opens;
  } cases[] = {
      {"as said", size, -1, false, true},
      {"shrank", size, size / 2, false, false},
      {"grew", size - 1000, -1, false, false},
      {"read fails", size, -1, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> reads{0};
    const TextReadAt readAt = [&](qint64 offset, char *out, qsizetype want) -> qsizetype {
      const int k = reads++;
      if (c.fails && k > 3)
        throw AppError(QStringLiteral("book.txt: Input/output error"));
      const qsizetype end = c.shrink >= 0 && k > 0 ? c.shrink : size;
      const qsizetype n = std::clamp<qsizetype>(end - qsizetype(offset), 0, want);
      std::memcpy(out, bytes.constData() + offset, size_t(n));
      return n;
    };
    for (const int threads : {1, 4}) {
      TextOpenTuning tuning;
      tuning.pieceBytes = 4096;
      tuning.threads = threads;
      reads = 0;
      if (c.fails) {
        EXPECT_THROW(openTextStreamWith(c.said, readAt, std::nullopt, tuning), AppError);
        continue;
      }
      const std::optional<OpenedText> t = openTextStreamWith(c.said, readAt, std::nullopt, tuning);
      EXPECT_EQ(t.has_value(), c.opens) << threads;
      if (t) {
        EXPECT_EQ(t->hash, openTextBytes(bytes).hash) << threads;
      }
    }
  }
}
