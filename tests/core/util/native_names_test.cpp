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
      {"back\\slash.txt", QStringLiteral("back\\\\slash.txt")},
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
      // A backslash of the name is always doubled, so a name spelling an
      // escape never looks like the name the escape stands for.
      {"twin-\\xff.txt", QStringLiteral("twin-\\\\xff.txt")},
      {"line\\nbreak.txt", QStringLiteral("line\\\\nbreak.txt")},
      {"a\\xff\xff", QStringLiteral("a\\\\xff\\xff")},
      // A C1 control is a character, written apart from the byte of its number.
      {"nel\xc2\x85", QStringLiteral("nel\\u0085")},
      {"byte\x85", QStringLiteral("byte\\x85")},
      {"\xed\xa0\x80", QStringLiteral("\\xed\\xa0\\x80")},
      {"\xd5\xa5\xeb\xb0\xa9", QString::fromUtf8("\xd5\xa5\xeb\xb0\xa9")},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shownName(fromNativePath(c.native)), c.shown) << c.native.toHex().toStdString();
}

// Each shown text stands for one name: two different names never show alike,
// and the shown text turns back into the very bytes (what the rename field
// hands back when the user keeps the escapes).
TEST(NativeNames, AShownTextTurnsBackIntoItsName) {
  const QByteArray names[] = {
      "plain.txt",
      "back\\slash.txt",
      "twin-\xff.txt",
      "twin-\\xff.txt",
      "twin-\\\xff.txt",
      "line\nbreak.txt",
      "line\\nbreak.txt",
      "tab\there\r",
      "esc\x1b[31m",
      "del\x7f",
      "nel\xc2\x85",
      "byte\x85",
      "rtl \xe2\x80\xae"
      "TXT.exe",
      "\xed\xa0\x80",
      "cp949-\xc7\xd1\xb1\xdb.txt",
      "ends in \\",
      "\\u202e not an override",
  };
  QSet<QString> shown;
  for (const QByteArray &b : names) {
    const QString s = shownName(fromNativePath(b));
    EXPECT_EQ(nativePath(nameFromShown(s)), b) << b.toHex().toStdString();
    shown.insert(s);
  }
  EXPECT_EQ(shown.size(), qsizetype(std::size(names)));
}

// A name typed by hand: a backslash that starts no escape stays, and bytes
// spelled one by one that form UTF-8 are that character.
TEST(NativeNames, ATypedNameKeepsItsOwnBackslashes) {
  const struct {
    QString typed;
    QByteArray name;
  } cases[] = {
      {QStringLiteral("a\\b.txt"), "a\\b.txt"},
      {QStringLiteral("C:\\dir"), "C:\\dir"},
      {QStringLiteral("end\\"), "end\\"},
      {QStringLiteral("\\xzz \\u12"), "\\xzz \\u12"},
      {QStringLiteral("caf\\xc3\\xa9"), "caf\xc3\xa9"},
      {QStringLiteral("new\\nline"), "new\nline"},
  };
  for (const auto &c : cases) {
    const QString name = nameFromShown(c.typed);
    EXPECT_EQ(nativePath(name), c.name) << c.typed.toStdString();
    EXPECT_EQ(name, fromNativePath(c.name)) << c.typed.toStdString();
  }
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
