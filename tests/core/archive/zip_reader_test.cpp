/*
 * Checks listing the directory of a ZIP file and extracting its entries, mostly on archives built
 * in memory whose sizes, offsets, counts and CRCs can be made false. A test usually builds the
 * bytes, lists them to get an index, and hands an entry of that index back together with the same
 * bytes, because the entry only describes where the data lies. Outcomes are turned into text, so a
 * format error with its exact message can be told from other failures. The last tests hold the
 * kept-buffer and streamed extraction to the results of the plain one.
 */
#include "core/archive/zip_reader.h"
#include "support/zip_builder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace parvel;
using namespace parvel::fixture;

namespace {

// Each call reads through a fresh buffer, so no read position carries over from one listing to the
// next. Errors leave as exceptions, which callers catch through formatErrorOf.
ZipIndex list(const QByteArray &bytes) {
  QBuffer buf;
  buf.setData(bytes);
  buf.open(QIODevice::ReadOnly);
  return ZipIndex::read(buf);
}

QByteArray extract(const QByteArray &bytes, const ZipEntryInfo &e, quint64 cap = kZipEntryCap) {
  QBuffer buf;
  buf.setData(bytes);
  buf.open(QIODevice::ReadOnly);
  return extractZipEntry(buf, e, cap);
}

// The message of the FormatError thrown by f, or a marker when something else happens.
QString formatErrorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const FormatError &e) {
    return e.message();
  } catch (const std::exception &e) {
    // The prefix keeps file-system and other failures apart from format errors; tests look for it
    // with startsWith.
    return QStringLiteral("other: ") + QString::fromUtf8(e.what());
  }
  return QStringLiteral("no error");
}

const QString kNoEocd = QStringLiteral("zip 형식이 아니거나 손상된 파일입니다 (EOCD 없음)");

QByteArray text(int n, char seed = 'a') {
  QByteArray b;
  // The text is repeatable and made of 26 characters counted from the seed. The i / 13 term shifts
  // the pattern as it goes on: index 0 gives 'a', index 1 gives 'h', and index 13 gives (91 + 1) %
  // 26 = 14, so 'o'.
  for (int i = 0; i < n; ++i)
    b.append(char(seed + (i * 7 + i / 13) % 26));
  return b;
}

// One stored entry, one deflated entry and one folder. The builder is returned by value, so a test
// can chain false counts, sizes or comments onto its own copy.
ZipBuilder threeEntries() {
  ZipBuilder z;
  z.stored("a.txt", "hello").deflated("dir/b.txt", text(3000)).folder("dir");
  return z;
}

} // namespace

TEST(ZipReader, ListsEveryRecordInDirectoryOrder) {
  ZipLayout lay;
  const QByteArray zip = threeEntries().build(&lay);
  const ZipIndex index = list(zip);
  ASSERT_EQ(index.entries.size(), 3);
  const ZipEntryInfo &a = index.entries[0], &b = index.entries[1], &dir = index.entries[2];
  EXPECT_EQ(a.name, "a.txt");
  EXPECT_EQ(a.method, 0);
  EXPECT_EQ(a.crc32, crc32Bytes("hello"));
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.compressedSize, 5u);
  // The builder reports through the layout where it wrote each local header, so the expected
  // offset does not come from the reader under test.
  EXPECT_EQ(a.localHeaderOffset, quint64(lay.localHeaders[0]));
  EXPECT_EQ(b.name, "dir/b.txt");
  EXPECT_EQ(b.method, 8);
  EXPECT_EQ(b.size, 3000u);
  EXPECT_LT(b.compressedSize, 3000u);
  EXPECT_EQ(b.localHeaderOffset, quint64(lay.localHeaders[1]));
  EXPECT_EQ(dir.name, "dir/");
  EXPECT_TRUE(dir.isFolder());
  EXPECT_FALSE(a.isFolder());
}

TEST(ZipReader, ExtractsEntriesOfEveryKind) {
  const QByteArray big = text(200000);
  struct Case {
    const char *what;
    ZipFixtureEntry entry;
  } cases[] = {
      {"stored", {.name = "s", .data = "stored bytes", .method = 0}},
      {"deflated", {.name = "d", .data = big, .method = 8}},
      {"empty stored", {.name = "e", .data = "", .method = 0}},
      {"empty deflated", {.name = "e", .data = "", .method = 8}},
      {"data descriptor", {.name = "dd", .data = big, .method = 8, .dataDescriptor = true}},
      {"stored with descriptor", {.name = "sd", .data = "xyz", .method = 0, .dataDescriptor = true}},
      {"zip64 entry", {.name = "z", .data = big, .method = 8, .zip64Fields = kZip64All}},
      {"local extra field", {.name = "x", .data = "abc", .method = 0, .zip64Fields = kZip64Size}},
  };
  for (const Case &c : cases) {
    // The tested entry goes second, which gives it a local header offset other than zero.
    // Extracting the first entry as well shows that the second one's extra fields or descriptor
    // did not disturb it.
    const QByteArray zip = ZipBuilder().stored("first", "1").add(c.entry).build();
    const ZipIndex index = list(zip);
    ASSERT_EQ(index.entries.size(), 2) << c.what;
    EXPECT_EQ(extract(zip, index.entries[1]), c.entry.data) << c.what;
    EXPECT_EQ(extract(zip, index.entries[0]), "1") << c.what;
  }
  const ZipIndex empty = list(ZipBuilder().stored("e", "").build());
  EXPECT_EQ(empty.entries[0].crc32, 0u);
}

TEST(ZipReader, FileOperationsOpenTheirOwnFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("book.zip");
  ASSERT_TRUE(threeEntries().writeTo(path));
  const ZipIndex index = ZipIndex::readSync(path);
  ASSERT_EQ(index.entries.size(), 3);
  EXPECT_EQ(extractZipEntry(path, index.entries[0]), "hello");
  EXPECT_EQ(extractZipEntry(path, index.entries[1]), text(3000));
  // The file is not held open: it can be replaced between calls.
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(ZipBuilder().stored("a.txt", "HELLO").writeTo(path));
  // The index still describes the old file. Name, method, size and offset all fit the new one, and
  // only the content differs (hello against HELLO), so the CRC is what catches the change.
  EXPECT_EQ(formatErrorOf([&] { extractZipEntry(path, index.entries[0]); }),
            "CRC 불일치(파일 수정 중?): a.txt");

  // A missing file is a file-system failure, not a format error.
  const QString missing = dir.filePath("missing.zip");
  EXPECT_TRUE(formatErrorOf([&] { ZipIndex::readSync(missing); }).startsWith("other: "));
  EXPECT_TRUE(formatErrorOf([&] { extractZipEntry(missing, index.entries[0]); }).startsWith("other: "));
  EXPECT_THROW(ZipIndex::readSync(missing), AppError);
  // Which exception a directory path gives is left open; it only must not be taken for an empty
  // archive.
  EXPECT_THROW(ZipIndex::readSync(dir.path()), std::exception);
}

TEST(ZipReader, FindsTheEndRecordNearestTheEnd) {
  // An end record more than 65,575 bytes before the end is out of reach.
  EXPECT_EQ(
      formatErrorOf([&] { list(ZipBuilder().stored("a", "1").trailer(QByteArray(65576, 'x')).build()); }),
      kNoEocd);
  EXPECT_EQ(list(ZipBuilder().stored("a", "1").trailer(QByteArray(65575, 'x')).build()).entries.size(), 1);
  // 65535 is the longest comment the 16-bit length field can express, so the search has to reach
  // behind it.
  EXPECT_EQ(list(ZipBuilder().stored("a", "1").comment(QByteArray(65535, 'c')).build()).entries.size(), 1);
  // All three are shorter than the 22 bytes of an end record: nothing at all, a signature alone,
  // and 21 zero bytes.
  for (const QByteArray &tiny : {QByteArray(), QByteArray("PK\x05\x06", 4), QByteArray(21, '\0')})
    EXPECT_EQ(formatErrorOf([&] { list(tiny); }), kNoEocd) << tiny.size();
  EXPECT_EQ(formatErrorOf([&] { list(text(5000)); }), kNoEocd);

  // A second signature inside the comment is nearer to the end and wins: this
  // one claims one entry of the real directory.
  ZipLayout lay;
  const QByteArray real = threeEntries().build(&lay);
  // A full 22-byte end record is assembled: 4 bytes of signature, 6 zero bytes for the disk
  // numbers and the count on this disk, a total count of 1, size and offset, and an empty comment
  // length. One entry is listed in the end, so the reader goes by the total count. The offsets
  // measured without a comment stay valid, since the comment lies behind the directory.
  QByteArray fake("PK\x05\x06", 4);
  fake.append(QByteArray(6, '\0'));
  fake.append(char(1)).append(char(0));
  // Both values are written with the low byte first, so 0x1234 becomes 34 12 00 00.
  for (quint32 v : {quint32(lay.centralSize), quint32(lay.centralDirectory)})
    for (int k = 0; k < 4; ++k)
      fake.append(char((v >> (8 * k)) & 0xFF));
  fake.append(QByteArray(2, '\0'));
  const ZipIndex index = list(threeEntries().comment(fake).build());
  ASSERT_EQ(index.entries.size(), 1);
  EXPECT_EQ(index.entries[0].name, "a.txt");
}

TEST(ZipReader, ReadsZip64Records) {
  const QByteArray big = text(1000);
  // Saturated end record with a valid ZIP64 record: all three values come
  // from the ZIP64 record (here its count is one less than the directory).
  {
    const QByteArray zip = threeEntries().zip64End().count(2).build();
    const ZipIndex index = list(zip);
    ASSERT_EQ(index.entries.size(), 2);
    EXPECT_EQ(extract(zip, index.entries[1]), text(3000));
  }
  // A locator pointing nowhere leaves the saturated 32-bit values, which
  // point past the file: nothing is listed.
  for (quint64 target : {quint64(1) << 40, quint64(0), quint64(5)}) {
    // None of the targets holds a ZIP64 record: 2^40 lies past the file, 0 is the first local
    // header, and 5 falls inside that header.
    const QByteArray zip = threeEntries().zip64End().locatorTarget(target).build();
    EXPECT_TRUE(list(zip).entries.isEmpty()) << target;
  }
  // Size and offset saturated, compressed size not: two values, in order.
  {
    ZipLayout lay;
    const QByteArray zip =
        ZipBuilder()
            .stored("pad", "p")
            .add({.name = "two", .data = big, .method = 8, .zip64Fields = kZip64Size | kZip64Offset})
            .build(&lay);
    // The block holds only the saturated fields, so its second value is the offset here. A reader
    // that took it for the compressed size would fail the checks below. The pad entry makes the
    // expected offset differ from zero.
    const ZipEntryInfo e = list(zip).entries[1];
    EXPECT_EQ(e.size, 1000u);
    EXPECT_EQ(e.localHeaderOffset, quint64(lay.localHeaders[1]));
    EXPECT_LT(e.compressedSize, 1000u);
    EXPECT_EQ(extract(zip, e), big);
  }
  // Values beyond 32 bits survive.
  {
    const QByteArray zip = ZipBuilder()
                               .add({.name = "far",
                                     .data = "x",
                                     .method = 0,
                                     .zip64Fields = kZip64All,
                                     .size = quint64(5) << 32,
                                     .compressedSize = quint64(6) << 32,
                                     .localHeaderOffset = quint64(7) << 32})
                               .build();
    const ZipEntryInfo e = list(zip).entries[0];
    EXPECT_EQ(e.size, quint64(5) << 32);
    EXPECT_EQ(e.compressedSize, quint64(6) << 32);
    EXPECT_EQ(e.localHeaderOffset, quint64(7) << 32);
    // Listing passes such values on without checking them against the file. Extraction is where
    // they fail, because the offset of 28 GiB lies far behind the last byte.
    EXPECT_EQ(formatErrorOf([&] { extract(zip, e); }), "로컬 헤더 손상: far");
  }
  // A block that holds fewer values than needed gives only those it holds;
  // another block before it is skipped.
  {
    // A complete foreign block: a two-byte id, the length 5 with the low byte first, and five data
    // bytes. The reader must step over it by that length to find the ZIP64 block.
    QByteArray other("\x55\x54\x05\x00\x01\x02\x03\x04\x05", 9);
    const QByteArray zip = ZipBuilder()
                               .add({.name = "short",
                                     .data = big,
                                     .method = 0,
                                     .zip64Fields = kZip64Size | kZip64Compressed,
                                     .zip64BlockSize = 8,
                                     .extraBefore = other})
                               .build();
    const ZipEntryInfo e = list(zip).entries[0];
    EXPECT_EQ(e.size, 1000u);
    // The 8-byte block has room for the size only, so the compressed size keeps its saturated
    // 32-bit value.
    EXPECT_EQ(e.compressedSize, 0xFFFFFFFFu);
  }
}

TEST(ZipReader, DamagedDirectoriesEndTheListingOrFailClearly) {
  ZipLayout lay;
  const QByteArray good = threeEntries().build(&lay);
  // The layout gives positions in the file, while the declared directory size counts from the
  // start of the directory, hence the subtraction.
  const qint64 second = lay.centralRecords[1] - lay.centralDirectory;
  // The fixed part of a central directory record is 46 bytes long, and the name follows it.
  const qint64 nameOfSecond = second + 46;
  // The entry count and the directory size are only upper limits: too high a value lists what is
  // there, too low a value stops early. A directory that ends between records or inside a fixed
  // part keeps the records before it, but one that ends inside a name is an error, since that
  // record has already been started.
  struct Case {
    const char *what;
    ZipBuilder zip;
    int entries; // -1: fails
  } cases[] = {
      {"count above the records", threeEntries().count(10), 3},
      {"count below the records", threeEntries().count(2), 2},
      {"directory cut inside the second fixed part", threeEntries().centralSize(quint64(second + 20)), 1},
      {"directory cut right before the second record", threeEntries().centralSize(quint64(second)), 1},
      {"directory cut inside the second name", threeEntries().centralSize(quint64(nameOfSecond + 2)), -1},
      {"directory offset past the file", threeEntries().centralOffset(quint64(good.size()) + 10), 0},
      {"directory offset into the data", threeEntries().centralOffset(0), 0},
      {"directory size far too large", threeEntries().centralSize(0xFFFFFFF0u), 3},
      {"zip64 directory offset past any file", threeEntries().zip64End().centralOffset(~quint64(0)), 0},
      {"zip64 directory size past any file", threeEntries().zip64End().centralSize(~quint64(0)), 3},
      {"zip64 count of 2^64-1", threeEntries().zip64End().count(~quint64(0)), 3},
      {"empty archive", ZipBuilder(), 0},
  };
  for (Case &c : cases) {
    const QByteArray zip = c.zip.build();
    if (c.entries < 0) {
      const QString err = formatErrorOf([&] { list(zip); });
      // Only the start of the message is compared, so the detail after it may differ from case to
      // case.
      EXPECT_TRUE(err.startsWith("ZIP central directory damaged")) << c.what << ": " << err.toStdString();
    } else {
      EXPECT_EQ(list(zip).entries.size(), c.entries) << c.what;
    }
  }

  // A record without its signature ends the listing.
  QByteArray broken = good;
  // The layout still describes the undamaged archive, because the cases above are built without
  // passing it. The next build overwrites it, so this step has to stay before that one.
  broken[lay.centralRecords[1]] = 'X';
  EXPECT_EQ(list(broken).entries.size(), 1);

  // A ZIP64 block that would lie beyond the directory fails the read.
  ZipBuilder().add({.name = "z", .data = "abc", .method = 0, .zip64Fields = kZip64All}).build(&lay);
  // The build before this one only measures the directory. This one declares it 10 bytes shorter,
  // so the end of the single record falls outside it.
  const QByteArray cut = ZipBuilder()
                             .add({.name = "z", .data = "abc", .method = 0, .zip64Fields = kZip64All})
                             .centralSize(quint64(lay.centralSize - 10))
                             .build();
  EXPECT_TRUE(formatErrorOf([&] { list(cut); }).startsWith("ZIP central directory damaged"));

  // Any cut of the file loses the end record.
  for (qsizetype n = 0; n < good.size(); ++n)
    ASSERT_EQ(formatErrorOf([&] { list(good.left(n)); }), kNoEocd) << n;
}

TEST(ZipReader, ExtractionRefusesDamagedOrLyingEntries) {
  const QByteArray payload = text(5000);
  const QByteArray zipped = rawDeflate(payload);
  ZipLayout lay;
  const QByteArray base = ZipBuilder().stored("a", "1").build(&lay);
  // The declared sizes of 4999 and 5001 against 5000 real bytes test the limit from both sides:
  // one byte too many and one byte too few must give the same size error.
  struct Case {
    const char *what;
    ZipFixtureEntry entry;
    QString message; // "" when only the kind (a format error) matters
  } cases[] = {
      {"local header offset past the file",
       {.name = "n", .data = "x", .method = 0, .localHeaderOffset = 1 << 20},
       "로컬 헤더 손상: n"},
      {"local header offset in the last bytes",
       {.name = "n", .data = "x", .method = 0, .localHeaderOffset = 0},
       ""}, // patched below
      {"local header offset at other data",
       {.name = "n", .data = "x", .method = 0, .localHeaderOffset = 1},
       "로컬 헤더 손상: n"},
      {"unknown method", {.name = "m", .data = "raw", .method = 12}, "미지원 압축 방식(12): m"},
      {"stored size larger than the file",
       {.name = "s", .data = "abc", .method = 0, .size = 1 << 20, .compressedSize = 1 << 20},
       "압축 해제 크기 불일치: s"},
      {"stored sizes disagree",
       {.name = "s", .data = "abc", .method = 0, .size = 2},
       "압축 해제 크기 불일치: s"},
      {"inflated size above the declared one",
       {.name = "d", .data = payload, .method = 8, .size = 4999},
       "압축 해제 크기 불일치: d"},
      {"inflated size below the declared one",
       {.name = "d", .data = payload, .method = 8, .size = 5001},
       "압축 해제 크기 불일치: d"},
      {"compressed data cut short",
       {.name = "d", .data = payload, .method = 8, .compressed = zipped.left(40)},
       "압축 해제 크기 불일치: d"},
      {"crc lie", {.name = "c", .data = payload, .method = 8, .crc = 1234}, "CRC 불일치(파일 수정 중?): c"},
      {"damaged deflate data",
       {.name = "x", .data = payload, .method = 8, .compressed = QByteArray(64, '\xFF')},
       ""},
      {"zip64 offset of 2^64-1",
       {.name = "o", .data = "x", .method = 0, .zip64Fields = kZip64Offset, .localHeaderOffset = ~quint64(0)},
       "로컬 헤더 손상: o"},
  };
  // A compressed size reaching past the file reads what is there; the data
  // still has to pass the size and CRC tests.
  {
    // A deflate stream marks its own end, so the directory bytes that are read in behind it do no
    // harm.
    const QByteArray zip =
        ZipBuilder().add({.name = "d", .data = payload, .method = 8, .compressedSize = 1 << 30}).build();
    EXPECT_EQ(extract(zip, list(zip).entries[0]), payload);
  }
  for (Case &c : cases) {
    ZipBuilder builder;
    // With the pad entry in front, an offset of 1 points into the header of pad, not into that of
    // the tested entry.
    builder.stored("pad", "padding").add(c.entry);
    QByteArray zip = builder.build(&lay);
    ZipEntryInfo e = list(zip).entries[1];
    if (QByteArrayView(c.what) == "local header offset in the last bytes") {
      // The fixed part of a local header takes 30 bytes, so at 29 bytes before the end none can
      // fit. The position depends on the finished archive, which is why this case is completed
      // here and not in the table.
      e.localHeaderOffset = quint64(zip.size() - 29);
      c.message = "로컬 헤더 손상: n";
    }
    const QString err = formatErrorOf([&] { extract(zip, e); });
    // Without a fixed text any format error will do, but success or another kind of exception will
    // not.
    if (c.message.isEmpty())
      EXPECT_FALSE(err == "no error" || err.startsWith("other: ")) << c.what << ": " << err.toStdString();
    else
      EXPECT_EQ(err, c.message) << c.what;
  }
}

TEST(ZipReader, StopsZipBombs) {
  const QByteArray zeros(8 << 20, '\0');
  const QByteArray bomb = rawDeflate(zeros, 9);
  // 8 MiB packed into less than 16 KiB is a ratio above 512, which makes sure that the limits
  // below are really put to the test.
  ASSERT_LT(bomb.size(), 16 << 10);
  // Without a declared size the entry states its true 8 MiB; otherwise the given size stands in
  // the directory while the packed data stays the same.
  auto zipWith = [&](std::optional<quint64> declared, unsigned zip64 = 0) {
    return ZipBuilder()
        .add({.name = "bomb",
              .data = zeros,
              .method = 8,
              .zip64Fields = zip64,
              .compressed = bomb,
              .size = declared})
        .build();
  };
  // The true size, above a caller's cap: refused before anything is inflated.
  {
    const QByteArray zip = zipWith(std::nullopt);
    const ZipEntryInfo e = list(zip).entries[0];
    // The cap is 1 MiB here. The same entry extracts in full under the default cap on the next
    // line, so the refusal comes from the caller's limit and not from the data.
    EXPECT_THROW(extract(zip, e, 1 << 20), ZipEntryTooLarge);
    EXPECT_EQ(extract(zip, e).size(), zeros.size());
  }
  // A small declared size: inflating stops as soon as it is passed.
  {
    const QByteArray zip = zipWith(1024);
    EXPECT_EQ(formatErrorOf([&] { extract(zip, list(zip).entries[0]); }), "압축 해제 크기 불일치: bomb");
  }
  // A declared size above the default cap.
  {
    const QByteArray zip = zipWith(quint64(3) << 30, kZip64Size);
    // No cap is passed, so the default applies. The declared 3 GiB is enough for the refusal,
    // although the data would only give 8 MiB.
    EXPECT_THROW(extract(zip, list(zip).entries[0]), ZipEntryTooLarge);
  }
}

TEST(ZipReader, DecodesNames) {
  const QByteArray hangul = cp949Bytes(QString::fromUtf8("가나다/똠방각하.jpg"));
  // Without this check a failed encoding would only show up later as a wrong name.
  ASSERT_FALSE(hangul.isEmpty());
  // Backslashes become slashes. Unflagged bytes that fit neither UTF-8 nor CP949 map to the code
  // point of the same number, so 0xB0 gives U+00B0. Flagged names never fall back: a bad byte
  // becomes U+FFFD, and a leading byte order mark is kept.
  struct Case {
    QByteArray raw;
    bool utf8;
    QString expected;
  } cases[] = {
      {"dir\\page01.jpg", false, "dir/page01.jpg"},
      {"plain/ascii.png", false, "plain/ascii.png"},
      {hangul, false, QString::fromUtf8("가나다/똠방각하.jpg")},
      {QByteArray("A\xA1 b", 4), false, QString::fromUtf16(u"A\u00A1 b")}, // a lead byte with a bad trail
      {QByteArray("\xB0", 1), false, QString::fromUtf16(u"\u00B0")},       // a lead byte without its trail
      {QString::fromUtf8("한글.txt").toUtf8(), true, QString::fromUtf8("한글.txt")},
      {QByteArray("a\xC3(b", 4), true, QString::fromUtf16(u"a\uFFFD(b")},
      {QByteArray("\xEF\xBB\xBF"
                  "bom",
                  6),
       true, QChar(0xFEFF) + QStringLiteral("bom")},
  };
  ZipBuilder builder;
  for (const Case &c : cases)
    builder.add({.name = c.raw, .data = "x", .method = 0, .utf8Flag = c.utf8});
  // The cases share one archive. Entries are listed in the order they were added, and the loop
  // below relies on that to pair them with their cases.
  const ZipIndex index = list(builder.build());
  ASSERT_EQ(index.entries.size(), qsizetype(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(index.entries[qsizetype(i)].name, cases[i].expected) << i;
  // Hangul in UTF-8 without the flag is not CP949: it is read as UTF-8.
  EXPECT_EQ(decodeZipEntryName(QByteArray("\xED\x95\x9C"), false), QString::fromUtf16(u"\uD55C"));
}

TEST(ZipReader, UnflaggedNamesAreUtf8WhenTheyAreValidUtf8ElseCp949) {
  // Real names as archivers write them: UTF-8 without the flag (macOS, many
  // Linux tools), CP949 from Korean Windows, plain ASCII.
  struct Case {
    const char *what;
    QByteArray raw;
    QString expected;
  } cases[] = {
      {"Korean UTF-8", QString::fromUtf8("원피스/제1권/001.jpg").toUtf8(),
       QString::fromUtf8("원피스/제1권/001.jpg")},
      {"Japanese UTF-8", QString::fromUtf8("ワンピース/第1巻/表紙.png").toUtf8(),
       QString::fromUtf8("ワンピース/第1巻/表紙.png")},
      {"Chinese UTF-8", QString::fromUtf8("海贼王/第一卷.txt").toUtf8(),
       QString::fromUtf8("海贼王/第一卷.txt")},
      {"CP949 Hangul", cp949Bytes(QString::fromUtf8("원피스/제1권/001.jpg")),
       QString::fromUtf8("원피스/제1권/001.jpg")},
      {"CP949 extended Hangul", cp949Bytes(QString::fromUtf8("똠방각하 뷁.txt")),
       QString::fromUtf8("똠방각하 뷁.txt")},
      {"CP949 one syllable", cp949Bytes(QString::fromUtf8("표지.jpg")), QString::fromUtf8("표지.jpg")},
      {"ASCII", "Vol 01/page_001.jpg", "Vol 01/page_001.jpg"},
  };
  ZipBuilder builder;
  for (const Case &c : cases) {
    ASSERT_FALSE(c.raw.isEmpty()) << c.what;
    builder.add({.name = c.raw, .data = "x", .method = 0, .utf8Flag = false});
  }
  const ZipIndex index = list(builder.build());
  ASSERT_EQ(index.entries.size(), qsizetype(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(index.entries[qsizetype(i)].name, cases[i].expected) << cases[i].what;
}

namespace {

// An Info-ZIP Unicode Path extra field for a raw name.
QByteArray unicodePathField(const QByteArray &rawName, const QString &name, std::optional<quint32> crc = {}) {
  // The content is a version byte of 1, the CRC of the raw name with the low byte first, and the
  // new name in UTF-8. Id and length go in front, also low byte first. For "x.txt" that is 1 + 4 +
  // 5 = 10 bytes of content and 14 in all.
  QByteArray data;
  data.append(char(1));
  // The CRC ties the field to the raw name it was made for. Passing another value imitates a field
  // left behind after the entry was renamed.
  const quint32 c = crc.value_or(crc32Bytes(rawName));
  for (int i = 0; i < 4; ++i)
    data.append(char((c >> (8 * i)) & 0xFF));
  data.append(name.toUtf8());
  QByteArray field;
  field.append(char(0x75)).append(char(0x70));
  field.append(char(data.size() & 0xFF)).append(char(data.size() >> 8));
  return field + data;
}

} // namespace

TEST(ZipReader, TheUnicodePathFieldNamesAnUnflaggedEntry) {
  const QByteArray legacy = cp949Bytes(QString::fromUtf8("표지.jpg"));
  const QByteArray unknown = "????.txt";
  // The field wins only if the entry is unflagged, the CRC matches the raw name and the field is
  // complete. Otherwise the name is decoded as if there were no field. The truncated case keeps 7
  // of 14 bytes, so its header announces 10 bytes of content while 3 are left.
  struct Case {
    const char *what;
    QByteArray raw, extra;
    bool flag;
    QString expected;
  } cases[] = {
      {"field after another block", unknown,
       QByteArray("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) + unicodePathField(unknown, "日本語.txt"), false,
       QString::fromUtf8("日本語.txt")},
      {"field over a CP949 name", legacy, unicodePathField(legacy, QString::fromUtf8("표지-새이름.jpg")),
       false, QString::fromUtf8("표지-새이름.jpg")},
      {"a CRC of another name: the field is stale", legacy,
       unicodePathField(legacy, QString::fromUtf8("엉뚱.jpg"), 12345), false, QString::fromUtf8("표지.jpg")},
      {"a flagged name needs no field", QString::fromUtf8("책.txt").toUtf8(),
       unicodePathField(QString::fromUtf8("책.txt").toUtf8(), "other.txt"), true,
       QString::fromUtf8("책.txt")},
      {"a truncated field is ignored", unknown, unicodePathField(unknown, "x.txt").left(7), false, unknown},
  };
  ZipBuilder builder;
  for (const Case &c : cases)
    builder.add({.name = c.raw, .data = "x", .method = 0, .utf8Flag = c.flag, .extraBefore = c.extra});
  const ZipIndex index = list(builder.build());
  ASSERT_EQ(index.entries.size(), qsizetype(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(index.entries[qsizetype(i)].name, cases[i].expected) << cases[i].what;
}

TEST(ZipReader, AnEpubReadsEveryNameAsUtf8) {
  const QByteArray cp949 = cp949Bytes(QString::fromUtf8("표지.jpg"));
  ZipBuilder builder;
  builder.add(
      {.name = QString::fromUtf8("OEBPS/본문.xhtml").toUtf8(), .data = "x", .method = 0, .utf8Flag = false});
  builder.add({.name = cp949, .data = "x", .method = 0, .utf8Flag = false});
  QBuffer buf;
  buf.setData(builder.build());
  buf.open(QIODevice::ReadOnly);
  // This mode turns the CP949 fallback off. The second name would be read as Hangul by default;
  // here its invalid bytes turn into U+FFFD.
  const ZipIndex index = ZipIndex::read(buf, ZipNames::utf8);
  ASSERT_EQ(index.entries.size(), 2);
  EXPECT_EQ(index.entries[0].name, QString::fromUtf8("OEBPS/본문.xhtml"));
  // Never CP949, whatever the bytes would allow.
  EXPECT_NE(index.entries[1].name, QString::fromUtf8("표지.jpg"));
  EXPECT_TRUE(index.entries[1].name.contains(QChar(0xFFFD)));
}

TEST(ZipReader, Crc32IsTheIeeeForm) {
  // This is the well-known check value of CRC-32 for these nine digits, so it pins polynomial, bit
  // order and final inversion at once.
  EXPECT_EQ(crc32Bytes("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32Bytes(""), 0u);
  // Unlike empty input, a single zero byte does not give 0, because the register starts with all
  // bits set.
  EXPECT_EQ(crc32Bytes(QByteArray(1, '\0')), 0xD202EF8Du);
}

// Every byte of a small archive damaged in turn: listing and extraction
// either succeed with checked data or fail with an error, never worse.
TEST(ZipReader, SurvivesEveryDamagedByte) {
  // The archive mixes stored and deflated data, ZIP64 fields, a ZIP64 end record and a comment, so
  // that the damage reaches the parsing of each of them.
  const QByteArray good = ZipBuilder()
                              .stored("a.txt", "hello")
                              .deflated("b.txt", text(300))
                              .add({.name = "z", .data = "zz", .method = 8, .zip64Fields = kZip64All})
                              .zip64End()
                              .comment("c")
                              .build();
  int listed = 0;
  for (qsizetype i = 0; i < good.size(); ++i) {
    // Inverting all bits, the top bit or the lowest bit turns a length of 5 into 250, 133 or 4,
    // which covers wildly wrong values as well as those off by one.
    for (char flip : {char(0xFF), char(0x80), char(0x01)}) {
      QByteArray bad = good;
      bad[i] = char(bad[i] ^ flip);
      ZipIndex index;
      try {
        index = list(bad);
      } catch (const std::exception &) {
        // Refusing the archive is a valid outcome. An exception of another type is not caught and
        // fails the test.
        continue;
      }
      ++listed;
      for (const ZipEntryInfo &e : index.entries) {
        try {
          // The 1 MiB cap keeps a damaged size from asking for a huge buffer. Data that does come
          // back is compared with the damaged entry's own CRC and size, since the damage may sit
          // in a field that does not affect the content.
          const QByteArray data = extract(bad, e, 1 << 20);
          EXPECT_EQ(crc32Bytes(data), e.crc32);
          EXPECT_EQ(quint64(data.size()), e.size);
        } catch (const std::exception &) {
        }
      }
    }
  }
  // Without this the test would also pass if every listing failed and nothing was ever extracted.
  EXPECT_GT(listed, 0);
}

TEST(ZipReader, ExtractionIntoKeptBuffersGivesWhatExtractionGives) {
  // One thread's buffers reused entry after entry, larger ones before
  // smaller ones and damaged ones among them: every entry gives the bytes or
  // the error it gives on its own, nothing of the entry before.
  const QByteArray payload = text(5000);
  // The order is part of the test. The 4 bytes of "tiny" follow 20,000 others, so leftovers would
  // show, and good entries stand behind failing ones to prove that an error leaves nothing behind.
  const ZipFixtureEntry entries[] = {
      {.name = "big", .data = text(20000, 'b'), .method = 8},
      {.name = "small", .data = "tiny", .method = 8},
      {.name = "stored", .data = payload, .method = 0},
      {.name = "empty", .data = "", .method = 8},
      {.name = "crc", .data = payload, .method = 8, .crc = 1234},
      {.name = "after a failure", .data = text(300, 'c'), .method = 8},
      {.name = "short", .data = payload, .method = 8, .size = 5001},
      {.name = "damaged", .data = payload, .method = 8, .compressed = QByteArray(64, '\xFF')},
      {.name = "cut", .data = payload, .method = 8, .compressed = rawDeflate(payload).left(40)},
      {.name = "stored lie", .data = "abc", .method = 0, .size = 2},
      {.name = "last", .data = text(100, 'd'), .method = 0},
  };
  ZipBuilder builder;
  for (const ZipFixtureEntry &e : entries)
    builder.add(e);
  const QByteArray zip = builder.build();
  const ZipIndex index = list(zip);
  ASSERT_EQ(index.entries.size(), qsizetype(std::size(entries)));
  QBuffer buf;
  buf.setData(zip);
  buf.open(QIODevice::ReadOnly);
  // The same buffers serve both rounds, so the second one starts with what the first has left in
  // them.
  ZipScratch scratch;
  // Under 4000 the larger entries are refused while the small ones between them still extract,
  // which mixes early refusals into the reuse.
  for (const quint64 cap : {kZipEntryCap, quint64(4000)}) {
    for (const ZipEntryInfo &e : index.entries) {
      SCOPED_TRACE(e.name.toStdString() + " under " + std::to_string(cap));
      QByteArray alone;
      const QString aloneError = formatErrorOf([&] { alone = extract(zip, e, cap); });
      QByteArray kept;
      // The result is copied inside the call, so the comparison does not depend on buffers that
      // the next entry will overwrite.
      const QString keptError =
          formatErrorOf([&] { kept = extractZipEntry(buf, e, cap, scratch).toByteArray(); });
      EXPECT_EQ(keptError, aloneError);
      // After an error both arrays are still empty, so this line only adds something for entries
      // that extract.
      EXPECT_EQ(kept, alone);
    }
  }
}

TEST(ZipReader, EveryPathRefusesCodesTheDeflateFormatLeavesUnused) {
  // Fixed-code blocks whose eleventh symbol is the length code 286 or 287,
  // with a CRC that matches what a lenient decoder makes of them. zlib
  // refuses them; whole, kept-buffer and streamed extraction must as well.
  for (const char *file : {"fixed_block_length_code_286", "fixed_block_length_code_287"}) {
    SCOPED_TRACE(file);
    QFile f(QStringLiteral(PARVEL_TESTS_DIR "/core/archive/fuzz_crashes/zip_reader/") +
            QLatin1StringView(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray zip = f.readAll();
    // The buffer reads from this array without owning it, so the array is declared first and lives
    // longer.
    QBuffer buf(&zip);
    buf.open(QIODevice::ReadOnly);
    const ZipIndex index = ZipIndex::read(buf);
    // The entry is picked by method and size and not by its position. The check after it must come
    // before any use, because a failed search gives the end iterator.
    const auto entry = std::find_if(index.entries.begin(), index.entries.end(),
                                    [](const ZipEntryInfo &e) { return e.method == 8 && e.size == 400; });
    ASSERT_NE(entry, index.entries.end());
    const QString damaged = QStringLiteral("Damaged deflate data (invalid literal/length code)");
    EXPECT_EQ(formatErrorOf([&] { extractZipEntry(buf, *entry, kZipEntryCap); }), damaged);
    ZipScratch scratch;
    EXPECT_EQ(formatErrorOf([&] { extractZipEntry(buf, *entry, kZipEntryCap, scratch); }), damaged);
    // The receiver drops the pieces it is given; only the error that ends the stream counts, and
    // it must read the same as for the two calls above.
    EXPECT_EQ(formatErrorOf([&] { streamZipEntry(buf, *entry, [](QByteArrayView) {}); }), damaged);
  }
}
