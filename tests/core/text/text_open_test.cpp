/*
 * Tests the way from a file's raw bytes to an opened text: detecting or forcing the encoding,
 * decoding, normalising line ends and the byte order mark, hashing, and indexing lines and
 * chapters. The hash is taken of the normalised text in UTF-8, so files that differ only in
 * encoding, mark or line ends must share it, while damaged bytes must change it. Offsets in the
 * index count UTF-16 units of the normalised text, not bytes of the file. Most inputs are built
 * from numeric bytes or units, since many are malformed on purpose.
 */
#include "core/encoding/text_codecs.h"
#include "core/text/text_open.h"
#include "core/util/sha256.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

using namespace parvel;

namespace {

// Takes ints because values above 0x7F in a braced list of char would be a narrowing error where
// char is signed.
QByteArray bytes(std::initializer_list<int> list) {
  QByteArray b;
  for (int v : list)
    b.append(char(v));
  return b;
}

QString units(std::initializer_list<char16_t> list) {
  QString s;
  for (char16_t c : list)
    s.append(QChar(c));
  return s;
}

// Encodes through ICU rather than the codecs under test, so that a mistake there cannot cancel
// itself out. Two bytes a unit are enough for this encoding.
QByteArray cp949(const QString &s) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter *c = ucnv_open("windows-949-2000", &e);
  QByteArray out(s.size() * 2 + 4, Qt::Uninitialized);
  const int n = ucnv_fromUChars(c, out.data(), int(out.size()), reinterpret_cast<const UChar *>(s.utf16()),
                                int(s.size()), &e);
  ucnv_close(c);
  // One check covers both calls: ICU functions do nothing once the error code they are given
  // reports a failure.
  EXPECT_TRUE(U_SUCCESS(e));
  out.resize(n);
  return out;
}

QString sha(QByteArrayView b) {
  return Sha256::hexOf(b);
}

const char *kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

} // namespace

TEST(TextOpen, EmptyFile) {
  const OpenedText t = openTextBytes({});
  EXPECT_EQ(t.text, "");
  EXPECT_EQ(t.encoding, "utf-8");
  EXPECT_EQ(t.detection.encoding, "utf-8");
  EXPECT_DOUBLE_EQ(t.detection.confidence, 1.0);
  EXPECT_EQ(t.detection.candidates.size(), 1);
  EXPECT_EQ(t.hash, kEmptyHash);
  // Even an empty text has one line, starting at 0, so a line lookup always has an entry to
  // return.
  EXPECT_EQ(t.index.lineStarts, QList<quint32>{0});
  EXPECT_EQ(t.index.length, 0);
  EXPECT_TRUE(t.index.chapters.isEmpty());
  EXPECT_FALSE(t.looksBinary);
  EXPECT_FALSE(t.needsEncodingChoice());
}

TEST(TextOpen, Normalisation) {
  // A carriage return becomes a line feed, together with a line feed right after it. So
  // "\r\r\n\n\r" gives four line feeds, and "\n\r" is two line ends, not one pair. Only the first
  // of two leading marks is dropped.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("a\r\nb\rc"), QStringLiteral("a\nb\nc")},
      {units({0xFEFF, 0xFEFF, 'x'}), units({0xFEFF, 'x'})},
      {units({0xFEFF, 'a', '\r', '\n'}), QStringLiteral("a\n")},
      {QStringLiteral("\r\r\n\n\r"), QStringLiteral("\n\n\n\n")},
      {QStringLiteral("\r"), QStringLiteral("\n")},
      {QStringLiteral("x\n\ry"), QStringLiteral("x\n\ny")},
      {QStringLiteral("no carriage return\n"), QStringLiteral("no carriage return\n")},
      {QString(), QString()},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(normalizeText(in), out) << in.toStdString();

  // Long runs between carriage returns move as blocks.
  QString big, want;
  // Run lengths go from 0 to 96, so some line ends directly follow each other with no text to move
  // between them.
  for (int i = 0; i < 2000; ++i) {
    big += QString(i % 97, u'가') + QStringLiteral("\r\n");
    want += QString(i % 97, u'가') + u'\n';
  }
  EXPECT_EQ(normalizeText(big), want);

  // Without a carriage return nothing is copied.
  QString plain = QStringLiteral("한 줄\n두 줄");
  // The literal's data is static; detaching gives the string its own buffer, whose address must
  // survive the move through normalizeText.
  plain.detach();
  const QChar *data = plain.constData();
  const QString same = normalizeText(std::move(plain));
  EXPECT_EQ(same.constData(), data);
}

// The hash decides a book's identity: UTF-8 of the normalised text, unpaired
// surrogates as EF BF BD, malformed UTF-8 read with one U+FFFD per maximal subpart.
TEST(TextOpen, ContentHash) {
  EXPECT_EQ(contentHash(u""), kEmptyHash);
  EXPECT_EQ(contentHash(u"abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(contentHash(QStringLiteral("한글")), sha(QStringLiteral("한글").toUtf8()));
  EXPECT_EQ(contentHash(units({'a', 0xD800, 'b'})), sha(bytes({'a', 0xEF, 0xBF, 0xBD, 'b'})));
  // Hashing cannot tell a lone surrogate from a real U+FFFD: both are encoded as EF BF BD.
  EXPECT_EQ(contentHash(units({0xDFFF})), contentHash(units({0xFFFD})));
  EXPECT_EQ(contentHash(units({0xD83D, 0xDE00})), sha(bytes({0xF0, 0x9F, 0x98, 0x80})));

  EXPECT_EQ(openTextBytes(bytes({0xE2, 0x82, 'A'}), QStringLiteral("utf-8")).hash,
            sha(bytes({0xEF, 0xBF, 0xBD, 'A'})));
  // F1 80 80, E1 80 and C2 are three sequences cut short, and each gives one replacement character
  // whatever its length.
  EXPECT_EQ(
      openTextBytes(bytes({'a', 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 'b'}), QStringLiteral("utf-8")).hash,
      sha(QByteArray("a") + QByteArray("\xEF\xBF\xBD").repeated(3) + "b"));
  // A UTF-16 file with a lone surrogate.
  EXPECT_EQ(openTextBytes(bytes({0xFF, 0xFE, 0x00, 0xD8, 'x', 0})).hash, sha(bytes({0xEF, 0xBF, 0xBD, 'x'})));
}

TEST(TextOpen, HashIsTheHashOfTheNormalisedText) {
  const QString prose =
      QStringLiteral("제1화\n그는 웃었다.\n") + QString(3000, u'a') + QStringLiteral("\n끝");
  const QByteArray inputs[] = {
      prose.toUtf8(),
      bytes({0xEF, 0xBB, 0xBF}) + prose.toUtf8(),
      bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}) + prose.toUtf8(),
      QString(prose).replace(u'\n', QStringLiteral("\r\n")).toUtf8(),
      prose.toUtf8() + bytes({0xC0}),
      cp949(prose),
      bytes({0xFF, 0xFE}) + QByteArray(reinterpret_cast<const char *>(prose.utf16()), prose.size() * 2),
  };
  for (const QByteArray &in : inputs) {
    // The first check ties the hash of the opened file to contentHash, the second to Qt's own
    // UTF-8 encoder, so an error shared by both hash functions would still show.
    const OpenedText t = openTextBytes(in);
    EXPECT_EQ(t.hash, contentHash(t.text)) << in.first(8).toHex().constData();
    EXPECT_EQ(t.hash, sha(t.text.toUtf8())) << in.first(8).toHex().constData();
  }
  EXPECT_EQ(openTextBytes(inputs[0]).hash, openTextBytes(inputs[1]).hash);
  EXPECT_EQ(openTextBytes(inputs[0]).hash, openTextBytes(inputs[3]).hash);
  EXPECT_EQ(openTextBytes(inputs[0]).hash, openTextBytes(inputs[5]).hash);
  // Decoding skips one mark and normalising drops the next.
  EXPECT_EQ(openTextBytes(inputs[0]).hash, openTextBytes(inputs[2]).hash);
  // C0 never occurs in valid UTF-8, so it is decoded to a replacement character that becomes part
  // of the text and therefore of the hash.
  EXPECT_NE(openTextBytes(inputs[0]).hash, openTextBytes(inputs[4]).hash);
}

// Large UTF-8 files take the path that hashes the bytes while decoding them.
TEST(TextOpen, LargeUtf8Files) {
  const QByteArray clean = QStringLiteral("제1화\n그는 웃었다. 한 줄 더.\n").toUtf8().repeated(60000);
  // Each repetition is 39 bytes, 2,340,000 in all. Shortening the sample text below 2 MiB would
  // trip this check instead of quietly testing a smaller file.
  ASSERT_GT(clean.size(), 2 << 20);
  const OpenedText a = openTextBytes(clean);
  // The sample has no mark and no carriage return, so its bytes are already the normalised UTF-8
  // and can be hashed directly.
  EXPECT_EQ(a.hash, sha(clean));
  EXPECT_EQ(a.index.chapters.size(), 60000);

  QByteArray damaged = clean;
  damaged[damaged.size() - 10] = char(0xFF); // beyond the detector's sample
  const OpenedText b = openTextBytes(damaged);
  EXPECT_EQ(b.encoding, "utf-8");
  EXPECT_EQ(b.hash, sha(b.text.toUtf8()));
  // The bad byte is replaced while decoding, so a hash over the raw bytes would no longer describe
  // the text.
  EXPECT_NE(b.hash, sha(damaged));

  const QByteArray crlf = QByteArray(clean).replace("\n", "\r\n");
  EXPECT_EQ(openTextBytes(crlf).hash, a.hash);
}

TEST(TextOpen, ForcedEncoding) {
  const QByteArray enc = cp949(QStringLiteral("제1화\n가나다라마바사 아자차카타파하\n"));
  const OpenedText detected = openTextBytes(enc);
  EXPECT_EQ(detected.encoding, "cp949");
  EXPECT_EQ(detected.text, QStringLiteral("제1화\n가나다라마바사 아자차카타파하\n"));
  ASSERT_EQ(detected.index.chapters.size(), 1);

  const OpenedText forced = openTextBytes(enc, QStringLiteral("utf-8"));
  EXPECT_EQ(forced.encoding, "utf-8");
  // Forcing an encoding changes the decoding only; the detector's finding is still reported
  // unchanged.
  EXPECT_EQ(forced.detection, detected.detection);
  EXPECT_NE(forced.hash, detected.hash);
  EXPECT_TRUE(forced.text.contains(QChar(0xFFFD)));

  EXPECT_THROW(openTextBytes(enc, QStringLiteral("epub")), UnsupportedEncodingError);
  // The bytes 61 62 form the unit 0x6261, and the odd byte left over is dropped without a
  // replacement character.
  EXPECT_EQ(openTextBytes(QByteArray("abc"), QStringLiteral("utf-16le")).text, units({0x6261}));
}

TEST(TextOpen, Utf16FileLosesItsMark) {
  const QString s = QStringLiteral("한글\r\nabc");
  QByteArray le = bytes({0xFF, 0xFE});
  for (QChar c : s)
    le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
  const OpenedText t = openTextBytes(le);
  EXPECT_EQ(t.encoding, "utf-16le");
  EXPECT_EQ(t.text, QStringLiteral("한글\nabc"));
  // The second line starts at 3, after two syllables and one line feed; counting the carriage
  // return of the file would give 4.
  EXPECT_EQ(t.index.lineStarts, (QList<quint32>{0, 3}));
}

TEST(TextOpen, LineIndex) {
  const TextIndex x = buildTextIndex(u"x\n");
  // A final line feed opens an empty last line that starts at the text's length.
  EXPECT_EQ(x.lineStarts, (QList<quint32>{0, 2}));
  EXPECT_EQ(x.length, 2);
  EXPECT_EQ(x.lineForOffset(2), 1);
  EXPECT_EQ(x.lineForOffset(1), 0);

  const TextIndex t = buildTextIndex(u"ab\n\ncd\nef");
  EXPECT_EQ(t.lineStarts, (QList<quint32>{0, 3, 4, 7}));
  const std::pair<qint64, qint64> lines[] = {{-5, 0}, {0, 0}, {2, 0}, {3, 1}, {4, 2},
                                             {6, 2},  {7, 3}, {8, 3}, {9, 3}, {100, 3}};
  for (const auto &[offset, line] : lines)
    EXPECT_EQ(t.lineForOffset(offset), line) << offset;

  EXPECT_DOUBLE_EQ(t.progressOf(0), 0.0);
  EXPECT_DOUBLE_EQ(t.progressOf(3), 3.0 / 9.0);
  EXPECT_DOUBLE_EQ(t.progressOf(50), 1.0);
  EXPECT_DOUBLE_EQ(t.progressOf(-1), 0.0);
  // An empty text has length 0 and must give 0 rather than a division by zero.
  EXPECT_DOUBLE_EQ(buildTextIndex(u"").progressOf(5), 0.0);
  EXPECT_EQ(buildTextIndex(u"").lineForOffset(5), 0);
  EXPECT_EQ(buildTextIndex(u"\n\n").lineStarts, (QList<quint32>{0, 1, 2}));
}

TEST(TextOpen, ChaptersInTheIndex) {
  const QString text = QStringLiteral("머리말\n제1화\n본문입니다.\n\n  [제2화]  \n") + QString(81, u'a') +
                       QStringLiteral("\n프롤로그");
  const TextIndex t = buildTextIndex(text);
  // Offset, line and title. The offset is that of the line's start, so the second mark has 16
  // although spaces and a bracket come before its title.
  const QList<ChapterMark> want = {
      {4, 1, QStringLiteral("제1화")},
      {16, 4, QStringLiteral("제2화")},
      {text.lastIndexOf(u'\n') + 1, 6, QStringLiteral("프롤로그")},
  };
  EXPECT_EQ(t.chapters, want);

  // Lines of up to 80 units are tested (and trimmed by the detector); longer ones never.
  const QString eighty = QStringLiteral("제9화") + QString(77, u' ');
  ASSERT_EQ(eighty.size(), 80);
  EXPECT_EQ(buildTextIndex(eighty + u'\n').chapters.size(), 1);
  // The limit is applied to the untrimmed line without its line feed: one more space makes 81
  // units and excludes it, although the heading itself is the same.
  EXPECT_EQ(buildTextIndex(eighty + u' ').chapters.size(), 0);
  EXPECT_EQ(buildTextIndex(QStringLiteral("x\n") + eighty + QStringLiteral(" \ny")).chapters.size(), 0);
}

TEST(TextOpen, LooksBinary) {
  // Only the first 4,096 units are probed and the share must exceed 0.05: 205 / 4096 is just
  // above, 204 / 4096 just below. Steps of 19 keep 205 NULs inside the probe.
  auto withNuls = [](int nuls) {
    QString s(4096, u'a');
    for (int i = 0; i < nuls; ++i)
      s[i * 19] = QChar(0);
    return s + QString(10000, QChar(0)); // beyond the probe: not counted
  };
  EXPECT_TRUE(looksBinaryText(withNuls(205)));
  EXPECT_FALSE(looksBinaryText(withNuls(204)));
  EXPECT_FALSE(looksBinaryText(u""));
  EXPECT_FALSE(looksBinaryText(u"\t\n\r\t\n\r"));
  EXPECT_TRUE(looksBinaryText(units({'a', 0xFFFD})));
  EXPECT_TRUE(looksBinaryText(units({0x1B})));
  EXPECT_FALSE(looksBinaryText(QString(19, u'a') + QChar(0x01))); // exactly 0.05 is not above
  EXPECT_TRUE(openTextBytes(QByteArray(100, '\x01')).looksBinary);
}

TEST(TextOpen, NeedsEncodingChoiceBelowThreeQuarters) {
  OpenedText t;
  t.detection.confidence = 0.75;
  EXPECT_FALSE(t.needsEncodingChoice());
  t.detection.confidence = 0.7499;
  EXPECT_TRUE(t.needsEncodingChoice());
  // A damped legacy guess asks.
  EXPECT_TRUE(openTextBytes(bytes({0xA4, 0xA4, 0xA4, 0xE5})).needsEncodingChoice());
}

TEST(TextOpen, SizeLimits) {
  EXPECT_NO_THROW(ensureOpenableSize(kMaxTextFileBytes));
  // Caught by hand because the message is checked as well as the type; ADD_FAILURE reports a call
  // that returns normally.
  try {
    ensureOpenableSize(kMaxTextFileBytes + 1);
    ADD_FAILURE();
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("1GB보다 큰 텍스트 파일은 열 수 없습니다"));
  }
  // The largest value of the 32-bit line starts; one more could not be stored in the index.
  EXPECT_NO_THROW(ensureIndexableLength(0xFFFFFFFFll));
  try {
    ensureIndexableLength(0x100000000ll);
    ADD_FAILURE();
  } catch (const FormatError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("텍스트가 너무 길어 열 수 없습니다"));
  }
}
