#include "core/util/native_names.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace parvel;

// Every byte string comes back exactly, and two different byte strings never
// share a text (the lossy decode gave "\xff" and a real U+FFFD one text).
TEST(NativeNames, EveryByteStringRoundTripsAndStaysDistinct) {
  const QByteArray cases[] = {
      "plain.txt",
      "twin-\xff.txt",
      "twin-\xef\xbf\xbd.txt", // a real U+FFFD
      "line\nbreak.txt",
      "rtl \xe2\x80\xae"
      "TXT.exe",
      "\xc3\x28",             // a broken two-byte sequence
      "\xed\xa0\x80",         // an encoded surrogate (not UTF-8)
      "\xc0\xaf",             // an overlong "/"
      "\xf4\x90\x80\x80",     // above U+10FFFF
      "\xe6\x97\xa5\xe6\x9c", // a cut sequence at the end
      "\xf0\x9f\x93\x9a book",
      "cp949-\xc7\xd1\xb1\xdb.txt",
  };
  QSet<QString> texts;
  for (const QByteArray &b : cases) {
    const QString text = fromNativePath(b);
    EXPECT_EQ(nativePath(text), b) << b.toHex().toStdString();
    EXPECT_EQ(holdsForeignBytes(text), !b.isValidUtf8()) << b.toHex().toStdString();
    if (b.isValidUtf8()) { // valid names stay what Qt's own file classes use
      EXPECT_EQ(text, QFile::decodeName(b));
    }
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), qsizetype(std::size(cases)));
}

TEST(NativeNames, ShownNamesEscapeWhatWouldMisleadOrCannotBeShown) {
  struct Case {
    QByteArray native;
    QString shown;
  } cases[] = {
      {"plain.txt", QStringLiteral("plain.txt")},
      {"back\\slash.txt", QStringLiteral("back\\slash.txt")},
      {"twin-\xff.txt", QStringLiteral("twin-\\xff.txt")},
      {"twin-\xef\xbf\xbd.txt", QString::fromUtf8("twin-\xef\xbf\xbd.txt")},
      {"line\nbreak.txt", QStringLiteral("line\\nbreak.txt")},
      {"tab\there\r", QStringLiteral("tab\\there\\r")},
      {"esc\x1b[31m", QStringLiteral("esc\\x1b[31m")},
      {"rtl \xe2\x80\xae"
       "TXT.exe",
       QStringLiteral("rtl \\u202eTXT.exe")},
      {"iso\xe2\x81\xa6x\xe2\x81\xa9", QStringLiteral("iso\\u2066x\\u2069")},
      {"mark\xe2\x80\x8f", QStringLiteral("mark\\u200f")},
      {"sep\xe2\x80\xa8", QStringLiteral("sep\\u2028")},
      // Once anything is escaped, a backslash of the name is doubled.
      {"a\\xff\xff", QStringLiteral("a\\\\xff\\xff")},
      {"\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")},
      {"\xd5\xa5\xeb\xb0\xa9", QString::fromUtf8("\xd5\xa5\xeb\xb0\xa9")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shownName(fromNativePath(c.native)), c.shown) << c.native.toHex().toStdString();
}

// A byte-order mark is a character of the name like any other: Qt's own
// decoding drops one at the start, which would name another file.
TEST(NativeNames, AByteOrderMarkIsPartOfTheName) {
  const QByteArray cases[] = {
      "\xef\xbb\xbf"
      "bom.txt",
      "\xef\xbb\xbf\xef\xbb\xbf"
      "two.txt",
      "\xef\xbb\xbf\xff bad",
      "mid \xef\xbb\xbf\xff bad",
  };
  for (const QByteArray &b : cases) {
    const QString text = fromNativePath(b);
    EXPECT_EQ(nativePath(text), b) << b.toHex().toStdString();
    EXPECT_EQ(text.count(QChar(0xFEFF)), b.count("\xef\xbb\xbf")) << b.toHex().toStdString();
  }
}
