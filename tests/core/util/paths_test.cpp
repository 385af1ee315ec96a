/*
 * Checks the helpers that join, split and compare path strings, then safeJoin and isBookHash,
 * which decide whether a name may be used at all. The string helpers need no disk, while safeJoin
 * runs on temporary folders because its answer depends on the links and files it finds there. A
 * refused name comes back as an empty optional.
 */
#include "core/util/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;

TEST(Paths, SlashHelpers) {
  struct Join {
    // Exactly one slash ends up at the seam, whichever side brings it, and an empty side adds
    // none.
    const char *a, *b, *out;
  } joins[] = {{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"a/", "/b", "a/b"},
               {"", "b", "b"},    {"a", "", "a"},     {"/", "x", "/x"}};
  for (const Join &j : joins)
    EXPECT_EQ(paths::join(QString::fromLatin1(j.a), QString::fromLatin1(j.b)), j.out) << j.a << " + " << j.b;

  // Only the last dot of the file name starts an extension, so book.tar.gz gives .gz. A dot that
  // opens the name or belongs to a folder does not count.
  struct Parts {
    const char *path, *parent, *name, *ext;
  } parts[] = {
      {"/home/u/book.tar.gz", "/home/u", "book.tar.gz", ".gz"},
      {"book", "", "book", ""},
      {"/book.txt", "/", "book.txt", ".txt"},
      {"dir/.hidden", "dir", ".hidden", ""},
      {"dir.d/file", "dir.d", "file", ""},
      {"dir/", "dir", "", ""},
  };
  for (const Parts &p : parts) {
    const QString path = QString::fromLatin1(p.path);
    EXPECT_EQ(paths::parent(path), p.parent) << p.path;
    EXPECT_EQ(paths::fileName(path), p.name) << p.path;
    EXPECT_EQ(paths::extension(path), p.ext) << p.path;
  }
  EXPECT_TRUE(paths::same(u"/a/B", u"/a/B"));
  EXPECT_FALSE(paths::same(u"/a/B", u"/a/b"));
}

TEST(Paths, SafeJoinKeepsNamesInsideTheRoot) {
  QTemporaryDir tmp;
  // Results are built on the resolved root, so the expected paths must start from the canonical
  // form too; a temporary folder reached through a link would otherwise never match.
  const QString root = QDir(tmp.path()).canonicalPath();
  struct Case {
    QString name;
    QString out; // relative to root; empty: refused
  } cases[] = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "dir/sub/a.txt"},
      {"./dir//a.txt", "dir/a.txt"},
      {"dir/", "dir"},
      {QString::fromUtf8("한글 폴더/첫 장.jpg"), QString::fromUtf8("한글 폴더/첫 장.jpg")},
      {"..a/b..", "..a/b.."},
      {"", ""},
      {".", ""},
      {"/etc/passwd", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"a/..", ""},
      {QString::fromUtf16(u"a\u0000b", 3), ""},
      {"a\nb", ""},
      {"a\tb", ""},
      {QString::fromUtf16(u"a\u0085b"), ""},
      {QString::fromUtf16(u"a\u007Fb"), ""},
  };
  // Only a whole ".." component is refused, which is why "..a/b.." passes, and "a/.." fails
  // although it never climbs above the root.
  for (const Case &c : cases) {
    const auto got = safeJoin(tmp.path(), c.name);
    if (c.out.isEmpty())
      EXPECT_FALSE(got) << c.name.toStdString();
    else
      EXPECT_EQ(got.value_or("<refused>"), root + u'/' + c.out) << c.name.toStdString();
  }
}

TEST(Paths, SafeJoinNeverWritesThroughLinks) {
  QTemporaryDir tmp, outside;
  const QString root = tmp.path();
  ASSERT_TRUE(QDir(root).mkpath("real"));
  ASSERT_TRUE(QFile::link(outside.path(), root + "/escape"));
  // The target is never created, so this link dangles and must be refused without relying on the
  // target's existence.
  ASSERT_TRUE(QFile::link(outside.path() + "/target", root + "/real/file-link"));
  QFile plain(root + "/plain");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();

  EXPECT_FALSE(safeJoin(root, u"escape/x.txt"));
  EXPECT_FALSE(safeJoin(root, u"escape"));
  EXPECT_FALSE(safeJoin(root, u"real/file-link"));
  EXPECT_FALSE(safeJoin(root, u"plain/below")); // a file where a folder is needed
  EXPECT_TRUE(safeJoin(root, u"plain"));        // an existing file may be replaced
  EXPECT_TRUE(safeJoin(root, u"real/new/x.txt"));

  // A root that is itself a link is resolved first.
  const QString linkedRoot = outside.path() + "/root-link";
  ASSERT_TRUE(QFile::link(root, linkedRoot));
  EXPECT_EQ(safeJoin(linkedRoot, u"a").value_or(""), QDir(root).canonicalPath() + "/a");
}

TEST(Paths, BookHashesAreSixtyFourLowerHexDigits) {
  const QString good(64, u'a');
  EXPECT_TRUE(isBookHash(good));
  EXPECT_TRUE(isBookHash(QStringLiteral("0123456789abcdef").repeated(4)));
  // Several of these are exactly 64 characters long, such as "../" plus 61 letters, so the length
  // check alone cannot refuse them.
  for (const QString &bad :
       {QString(63, u'a'), QString(65, u'a'), QString(64, u'A'), QString(63, u'a') + u'g',
        QString(63, u'a') + u'/', QString(), QStringLiteral("../") + QString(61, u'a')})
    EXPECT_FALSE(isBookHash(bad)) << bad.toStdString();
}
