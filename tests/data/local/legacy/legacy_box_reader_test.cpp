#include "core/util/errors.h"
#include "data/local/legacy/legacy_box_reader.h"
#include "support/legacy_box_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace parvel;
using namespace parvel::test;
using Type = LegacyBoxValue::Type;

namespace {

LegacyBoxParse parse(const LegacyBoxWriter &w) {
  return parseLegacyBox(w.bytes());
}

const LegacyBoxValue &at(const LegacyBoxParse &p, quint32 key) {
  static const LegacyBoxValue missing;
  const auto it = p.entries.find(LegacyBoxKey::integer(key));
  return it == p.entries.end() ? missing : it->second;
}

QString formatErrorOf(const QByteArray &bytes) {
  try {
    parseLegacyBox(bytes);
  } catch (const FormatError &e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(LegacyBoxFormat, DecodesEveryValueType) {
  LegacyBoxWriter w;
  w.put(0u, box::none())
      .put(1u, box::integer(-42.9))
      .put(2u, box::real(2.5))
      .put(3u, box::boolean(true))
      .put(4u, box::text(QStringLiteral("책 \U0001F600")))
      .put(5u, box::bytes(QByteArray("\0\1\2", 3)))
      .put(6u, box::intList({1.9, -2.9}))
      .put(7u, box::doubleList({0.5, -1.25}))
      .put(8u, box::boolList({0, 1, 7}))
      .put(9u, box::textList({QStringLiteral("a"), QString(), QStringLiteral("가")}))
      .put(10u, box::list({box::integer(1), box::text(QStringLiteral("x")), box::list({box::none()})}))
      .put(11u,
           box::map({{box::text(QStringLiteral("k")), box::boolean(false)}, {box::integer(3), box::none()}}))
      .put(12u, box::keyList("books", {box::intKey(7), box::textKey("abc")}))
      .put(16u, box::localDateTime(1500000000123.7))
      .put(17u, box::bigInt("-123456789012345678901234567890"))
      .put(18u, box::dateTime(-5.5, true));
  const LegacyBoxParse p = parse(w);
  EXPECT_EQ(p.validLength, w.size());
  ASSERT_EQ(p.entries.size(), 16u);

  EXPECT_TRUE(at(p, 0).isNone());
  EXPECT_EQ(at(p, 1).type(), Type::Int);
  EXPECT_EQ(at(p, 1).toInt(), -42);
  EXPECT_EQ(at(p, 2).toDouble(), 2.5);
  EXPECT_TRUE(at(p, 3).toBool());
  EXPECT_EQ(at(p, 4).toText(), QStringLiteral("책 \U0001F600"));
  EXPECT_EQ(at(p, 5).toBytes(), QByteArray("\0\1\2", 3));
  EXPECT_EQ(at(p, 6).toIntList(), (QList<qint64>{1, -2}));
  EXPECT_EQ(at(p, 7).toDoubleList(), (QList<double>{0.5, -1.25}));
  EXPECT_EQ(at(p, 8).toBoolList(), (QList<bool>{false, true, true}));
  EXPECT_EQ(at(p, 9).toTextList(), (QStringList{"a", "", QStringLiteral("가")}));

  const auto &list = at(p, 10).toList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].toInt(), 1);
  EXPECT_EQ(list[1].toText(), "x");
  ASSERT_EQ(list[2].toList().size(), 1u);
  EXPECT_TRUE(list[2].toList()[0].isNone());

  const LegacyBoxValue &m = at(p, 11);
  ASSERT_EQ(m.toMap().size(), 2u);
  ASSERT_NE(m.find(u"k"), nullptr);
  EXPECT_FALSE(m.find(u"k")->toBool());
  EXPECT_EQ(m.toMap()[1].first.toInt(), 3);
  EXPECT_EQ(m.find(u"absent"), nullptr);

  const auto &kl = at(p, 12).toKeyList();
  EXPECT_EQ(kl.box, "books");
  ASSERT_EQ(kl.keys.size(), 2u);
  EXPECT_EQ(kl.keys[0], LegacyBoxKey::integer(7));
  EXPECT_EQ(kl.keys[1], LegacyBoxKey::text("abc"));

  EXPECT_EQ(at(p, 16).type(), Type::LocalDateTime);
  EXPECT_EQ(at(p, 16).toMoment().msSinceEpoch, 1500000000123);
  EXPECT_FALSE(at(p, 16).toMoment().utc);
  EXPECT_EQ(at(p, 17).type(), Type::BigInt);
  EXPECT_EQ(at(p, 17).toText(), "-123456789012345678901234567890");
  EXPECT_EQ(at(p, 18).toMoment().msSinceEpoch, -5);
  EXPECT_TRUE(at(p, 18).toMoment().utc);
}

TEST(LegacyBoxFormat, KeysSortIntegersFirstThenTextByUtf16Units) {
  LegacyBoxWriter w;
  // U+1F600 is a surrogate pair (D83D ...), which sorts before U+FF5E by code units.
  for (const char *k : {"b", "\xef\xbd\x9e", "a", "\xf0\x9f\x98\x80", "Z"})
    w.put(k, box::none());
  w.put(5u, box::none()).put(1u, box::none()).put(0xffffffffu, box::none());
  const LegacyBoxParse p = parse(w);
  QStringList order;
  for (const auto &[k, v] : p.entries)
    order << (k.isText() ? k.textKey() : QString::number(k.intKey()));
  EXPECT_EQ(order, (QStringList{"1", "5", "4294967295", "Z", "a", "b", QStringLiteral("\U0001F600"),
                                QStringLiteral("\uFF5E")}));
}

TEST(LegacyBoxFormat, LaterFramesReplaceAndDeletingFramesRemove) {
  LegacyBoxWriter w;
  w.put("x", box::integer(1)).put("y", box::integer(2)).put("x", box::integer(3)).remove("y").remove("never");
  // Bytes left in a body after its value are ignored.
  w.rawBody(box::textKey("z") + box::integer(4) + QByteArray("tail"));
  const LegacyBoxParse p = parse(w);
  ASSERT_EQ(p.entries.size(), 2u);
  EXPECT_EQ(p.entries.at(LegacyBoxKey::text("x")).toInt(), 3);
  EXPECT_EQ(p.entries.at(LegacyBoxKey::text("z")).toInt(), 4);
  EXPECT_EQ(p.entries.count(LegacyBoxKey::text("y")), 0u);
}

TEST(LegacyBoxFormat, StopsAtTheFirstIncompleteFrame) {
  const QByteArray good = LegacyBoxWriter::frame(box::textKey("a") + box::integer(1));
  const QByteArray next = LegacyBoxWriter::frame(box::textKey("b") + box::integer(2));
  QByteArray tooShortLength(4, '\0');
  tooShortLength[0] = 7;
  QByteArray pastEnd = next;
  pastEnd[0] = char(pastEnd.size() + 1);
  QByteArray badCrc = LegacyBoxWriter::frame(box::textKey("b") + box::integer(2), true);
  struct Case {
    const char *what;
    QByteArray tail;
  } cases[] = {
      {"three bytes left", QByteArray("\x10\0\0", 3)},
      {"length below 8", tooShortLength + QByteArray(8, '\0')},
      {"length past the end", pastEnd},
      {"cut mid-frame", next.left(next.size() - 3)},
      {"bad checksum", badCrc + next},
  };
  for (const auto &c : cases) {
    const QByteArray bytes = good + c.tail;
    const LegacyBoxParse p = parseLegacyBox(bytes);
    EXPECT_EQ(p.validLength, good.size()) << c.what;
    ASSERT_EQ(p.entries.size(), 1u) << c.what;
    EXPECT_EQ(p.entries.begin()->second.toInt(), 1) << c.what;
  }
  EXPECT_EQ(parseLegacyBox(QByteArray()).validLength, 0);
}

TEST(LegacyBoxFormat, RejectsFramesThatPassTheChecksumButCannotBeDecoded) {
  auto frame = [](const QByteArray &body) { return LegacyBoxWriter::frame(body); };
  const QByteArray k = box::intKey(1);
  QByteArray hugeCount = box::typed(10, QByteArray("\xff\xff\xff\xff", 4));
  QByteArray deep;
  for (int i = 0; i < 100; ++i)
    deep += box::typed(10, QByteArray("\1\0\0\0", 4));
  deep += box::none();
  const QString notEnough = QStringLiteral("Not enough bytes available.");
  struct Case {
    const char *what;
    QByteArray bytes;
    QString message; // empty: any message
  } cases[] = {
      {"key type 2", frame(QByteArray("\2\0\0\0\0", 5) + box::none()),
       QStringLiteral("Unsupported key type. Frame might be corrupted.")},
      {"type 13", frame(k + box::typed(13, {})),
       QStringLiteral("Cannot read, unknown typeId: 13. Did you forget to register an adapter?")},
      {"type 200", frame(k + box::typed(200, {})),
       QStringLiteral("Cannot read, unknown typeId: 200. Did you forget to register an adapter?")},
      {"empty body", frame({}), notEnough},
      {"integer key cut", frame(QByteArray("\0\1", 2)), notEnough},
      {"text key past body", frame(QByteArray("\1\5ab", 4)), notEnough},
      {"text past body", frame(k + box::typed(4, QByteArray("\x10\0\0\0abc", 7))), notEnough},
      {"double cut", frame(k + box::typed(2, QByteArray(7, '\0'))), notEnough},
      {"list count far too big", frame(k + hugeCount), notEnough},
      {"int list count too big", frame(k + box::typed(6, QByteArray("\2\0\0\0", 4) + QByteArray(8, '\0'))),
       notEnough},
      {"key list without its keys", frame(k + box::typed(12, QByteArray("\3\0\0\0\1b", 6))), notEnough},
      {"overlong UTF-8", frame(k + box::rawText("\xc0\xaf")), {}},
      {"encoded surrogate", frame(k + box::rawText("\xed\xa0\x80")), {}},
      {"cut UTF-8 sequence", frame(k + box::rawText("\xe1\x84")), {}},
      {"malformed text key", frame(QByteArray("\1\1\xff", 3) + box::none()), {}},
      {"integer NaN", frame(k + box::integer(std::nan(""))), {}},
      {"integer too large", frame(k + box::integer(1e19)), {}},
      {"time infinite", frame(k + box::dateTime(std::numeric_limits<double>::infinity(), true)), {}},
      {"big integer not decimal", frame(k + box::bigInt("12a")), {}},
      {"nesting too deep", frame(k + deep), {}},
  };
  for (const auto &c : cases) {
    const QString msg = formatErrorOf(c.bytes);
    EXPECT_NE(msg, "<no error>") << c.what;
    if (!c.message.isEmpty()) {
      EXPECT_EQ(msg, c.message) << c.what;
    }
  }
  // A valid BOM at the start of a text is kept as a character.
  const LegacyBoxParse p = parseLegacyBox(frame(k + box::rawText("\xef\xbb\xbfx")));
  EXPECT_EQ(at(p, 1).toText(), QStringLiteral("\uFEFFx"));
}

TEST(LegacyBoxFormat, EveryTruncationOfAValidFileIsSafe) {
  LegacyBoxWriter w;
  w.put("m", box::textMap({{"a", box::textList({"x", "y"})}, {"b", box::keyList("q", {box::intKey(1)})}}));
  const qsizetype firstEnd = w.size();
  w.put(3u, box::list({box::dateTime(5, false), box::bigInt("9")}));
  const QByteArray all = w.bytes();
  for (qsizetype n = 0; n <= all.size(); ++n) {
    const LegacyBoxParse p = parseLegacyBox(all.left(n));
    const size_t expected = n == all.size() ? 2 : n >= firstEnd ? 1 : 0;
    EXPECT_EQ(p.entries.size(), expected) << n;
  }
}

class LegacyBoxReaderFiles : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString folder() const { return dir.path(); }
  QString file(const QString &name) const { return dir.filePath(name); }
};

TEST_F(LegacyBoxReaderFiles, CutsATornTailAndKeepsWhatCameBefore) {
  LegacyBoxWriter w;
  w.put("a", box::integer(1));
  const qsizetype good = w.size();
  w.put("b", box::integer(2));
  LegacyBoxWriter torn;
  torn.garbage(w.bytes().left(w.size() - 2));
  torn.writeBox(folder(), "books");

  LegacyBoxReader reader(folder());
  const LegacyBox &b = reader.open("Books");
  EXPECT_EQ(b.name(), "books");
  ASSERT_EQ(b.keys().size(), 1);
  EXPECT_EQ(b.get(QStringLiteral("a"))->toInt(), 1);
  EXPECT_EQ(b.get(QStringLiteral("b")), nullptr);
  EXPECT_EQ(readFile(file("books.hive")), w.bytes().left(good));
}

TEST_F(LegacyBoxReaderFiles, ResolvesCompactedCopiesAndCreatesMissingBoxes) {
  LegacyBoxWriter real, copy;
  real.put("v", box::text("real"));
  copy.put("v", box::text("copy"));
  real.writeBox(folder(), "both");
  copy.writeCompacted(folder(), "both");
  copy.writeCompacted(folder(), "onlycopy");

  LegacyBoxReader reader(folder());
  EXPECT_EQ(reader.open("both").get(QStringLiteral("v"))->toText(), "real");
  EXPECT_FALSE(QFile::exists(file("both.hivec")));
  EXPECT_EQ(readFile(file("both.hivec.bak")), copy.bytes());
  EXPECT_EQ(reader.open("onlycopy").get(QStringLiteral("v"))->toText(), "copy");
  EXPECT_FALSE(QFile::exists(file("onlycopy.hivec")));
  EXPECT_EQ(readFile(file("onlycopy.hive")), copy.bytes());
  EXPECT_TRUE(reader.open("neither").entries().empty());
  EXPECT_TRUE(QFile::exists(file("neither.hive")));
  EXPECT_EQ(QFileInfo(file("neither.hive")).size(), 0);
}

TEST_F(LegacyBoxReaderFiles, HoldsTheLockWhileOpenAndDeletesItOnClose) {
  LegacyBoxWriter().put("a", box::none()).writeBox(folder(), "settings");
  LegacyBoxWriter::writeLock(folder(), "settings"); // left over from a crash
  {
    LegacyBoxReader reader(folder());
    reader.open("settings");
    EXPECT_TRUE(QFile::exists(file("settings.lock")));
    LegacyBoxReader other(folder());
    EXPECT_THROW(other.open("settings"), AppError);
    EXPECT_TRUE(QFile::exists(file("settings.lock")));
    reader.closeAll();
    EXPECT_FALSE(QFile::exists(file("settings.lock")));
    EXPECT_NO_THROW(other.open("settings"));
  }
  EXPECT_FALSE(QFile::exists(file("settings.lock")));
}

TEST_F(LegacyBoxReaderFiles, DecodingFailuresReleaseTheLockAndNeverFollowLinks) {
  LegacyBoxWriter().rawBody(box::intKey(1) + box::typed(99, {})).writeBox(folder(), "bad");
  LegacyBoxReader reader(folder());
  EXPECT_THROW(reader.open("bad"), FormatError);
  EXPECT_FALSE(QFile::exists(file("bad.lock")));

  // A box file that is a link is refused, and the file it points to is not cut.
  LegacyBoxWriter target;
  target.put("a", box::none()).garbage("xx");
  target.writeTo(file("elsewhere"));
  ASSERT_TRUE(QFile::link(file("elsewhere"), file("linked.hive")));
  EXPECT_THROW(reader.open("linked"), FormatError);
  EXPECT_EQ(readFile(file("elsewhere")), target.bytes());
}
