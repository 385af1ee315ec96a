/*
 * Compresses files and folders from a temporary tree and checks the archives in two independent
 * ways. A small parser reads the central directory bytes, which exposes flags, modes and times
 * exactly as written, while libzip opens the same archive and reads the contents back. Links, name
 * clashes, missing sources and an archive written into its own source folder are covered as well.
 */
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "tree.h"

#include <QDateTime>

#include <zip.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parvel;
using namespace parvel::fileops;
using parvel::test::await;
using parvel::test::TempTree;

namespace {

// One central directory record, with localFlags taken from the local header it points to, since
// both places store the flags. The upper 16 bits of externalAttrs hold the Unix mode.
struct Entry {
  QString name;
  quint16 flags = 0;
  quint16 method = 0;
  quint16 dosTime = 0, dosDate = 0;
  quint32 externalAttrs = 0;
  quint16 localFlags = 0;
};

// Little-endian: bytes 50 4b give 0x4b50. The uchar casts matter where char is signed, as a byte
// of 0x80 or more would otherwise set the upper bits. Both bytes must lie inside the array.
quint16 u16(const QByteArray &b, qsizetype at) {
  return quint16(uchar(b[at]) | uchar(b[at + 1]) << 8);
}
quint32 u32(const QByteArray &b, qsizetype at) {
  return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

// The central directory as written, read field by field (no comment, no ZIP64).
QList<Entry> centralDirectory(const QString &path) {
  const QByteArray b = TempTree::read(path);
  QList<Entry> out;
  // Without a comment the end record is exactly the last 22 bytes. Its entry count lies at offset
  // 10 (size - 12) and the directory's start at offset 16 (size - 6). Anything else gives an empty
  // list, which then fails the caller's comparison.
  if (b.size() < 22 || u32(b, b.size() - 22) != 0x06054b50)
    return out;
  const quint16 count = u16(b, b.size() - 12);
  qsizetype p = u32(b, b.size() - 6);
  for (int i = 0; i < count && p + 46 <= b.size() && u32(b, p) == 0x02014b50; ++i) {
    Entry e;
    e.flags = u16(b, p + 8);
    e.method = u16(b, p + 10);
    e.dosTime = u16(b, p + 12);
    e.dosDate = u16(b, p + 14);
    e.externalAttrs = u32(b, p + 38);
    const quint16 n = u16(b, p + 28);
    e.name = QString::fromUtf8(b.mid(p + 46, n));
    e.localFlags = u16(b, u32(b, p + 42) + 6);
    out << e;
    // A record is 46 fixed bytes plus name, extra field and comment: "a.txt" with neither of the
    // last two takes 51.
    p += 46 + n + u16(b, p + 30) + u16(b, p + 32);
  }
  return out;
}

QStringList names(const QList<Entry> &entries) {
  QStringList out;
  for (const Entry &e : entries)
    out << e.name;
  std::sort(out.begin(), out.end());
  return out;
}

// Reads one entry's content back through libzip, which checks its CRC.
QByteArray content(const QString &archive, const QString &name) {
  int err = 0;
  zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za)
    return "<unreadable>";
  // Failures come back as marker text, so a failed comparison shows which step went wrong.
  // Clearing it after a successful open lets an empty entry return empty bytes.
  QByteArray out = "<missing>";
  if (zip_file_t *f = zip_fopen(za, name.toUtf8().constData(), 0)) {
    out.clear();
    char buf[4096];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
      out.append(buf, qsizetype(n));
    if (n < 0)
      out = "<damaged>";
    zip_fclose(f);
  }
  zip_close(za);
  return out;
}

} // namespace

using Compressing = TempTree;

TEST_F(Compressing, ArchiveNamesFollowTheSource) {
  dir("Comic");
  file("a.txt");
  file("archive.tar.gz");
  file(".bashrc");
  dir("Photos.2020");
  // The order matters: the second "Comic" finds Comic.zip already there and gets " (1)". Files
  // lose what follows their last dot, which leaves nothing of ".bashrc", while the folder
  // "Photos.2020" keeps its full name.
  struct Case {
    const char *source, *archive;
  } cases[] = {
      {"Comic", "Comic.zip"}, {"a.txt", "a.zip"},         {"archive.tar.gz", "archive.tar.zip"},
      {".bashrc", ".zip"},    {"Comic", "Comic (1).zip"}, {"Photos.2020", "Photos.2020.zip"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(zipPathSync(at(c.source)), at(c.archive)) << c.source;
  EXPECT_EQ(names(centralDirectory(at("a.zip"))), QStringList{"a.txt"});
}

TEST_F(Compressing, FolderTreeLayoutTimesModesAndUtf8Flags) {
  file("Comic/p1.jpg", QByteArray(5000, 'a'));
  file("Comic/권1/p2.jpg", "two");
  dir("Comic/empty");
  const QString p1 = at("Comic/p1.jpg");
  ASSERT_EQ(::chmod(QFile::encodeName(p1).constData(), 0640), 0);
  // Zip times are local and count in steps of two seconds, so the time is built in the local zone
  // with an even second that survives unchanged.
  const QDateTime local(QDate(2021, 3, 4), QTime(5, 6, 8));
  const struct timespec times[2] = {{0, 0}, {local.toSecsSinceEpoch(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p1).constData(), times, 0), 0);

  const QString archive = await(zipPath(at("Comic")));
  EXPECT_EQ(archive, at("Comic.zip"));
  const QList<Entry> entries = centralDirectory(archive);
  EXPECT_EQ(names(entries), (QStringList{"Comic/empty/", "Comic/p1.jpg", "Comic/권1/", "Comic/권1/p2.jpg"}));
  for (const Entry &e : entries) {
    EXPECT_TRUE(e.flags & 0x0800) << e.name.toStdString();
    EXPECT_TRUE(e.localFlags & 0x0800) << e.name.toStdString();
    if (e.name.endsWith(u'/')) {
      EXPECT_TRUE(S_ISDIR(e.externalAttrs >> 16)) << e.name.toStdString();
    }
    if (e.name == QLatin1String("Comic/p1.jpg")) {
      EXPECT_EQ(e.method, 8);
      EXPECT_EQ(e.externalAttrs >> 16, quint32(S_IFREG | 0640));
      // The year counts from 1980: 41 << 9 | 3 << 5 | 4 = 21092. The time is 5 << 11 | 6 << 5 | 4
      // = 10436.
      EXPECT_EQ(e.dosDate, quint16((2021 - 1980) << 9 | 3 << 5 | 4));
      EXPECT_EQ(e.dosTime, quint16(5 << 11 | 6 << 5 | 8 / 2));
    }
  }
  EXPECT_EQ(content(archive, QStringLiteral("Comic/p1.jpg")), QByteArray(5000, 'a'));
  EXPECT_EQ(content(archive, QStringLiteral("Comic/권1/p2.jpg")), "two");
}

TEST_F(Compressing, SkipsDirectoryLinksButStoresFileLinksContent) {
  file("Book/a.txt", "a");
  file("outside/big.txt", "outside");
  link(at("outside"), "Book/dirlink");
  link(at("outside/big.txt"), "Book/filelink");
  link(at("nowhere"), "Book/dangling");
  link(at("Book"), "Book/self"); // a cycle, not followed
  const QString archive = zipPathSync(at("Book"));
  // The dangling link is left out without failing the job.
  EXPECT_EQ(names(centralDirectory(archive)), (QStringList{"Book/a.txt", "Book/filelink"}));
  EXPECT_EQ(content(archive, QStringLiteral("Book/filelink")), "outside");
}

TEST_F(Compressing, ManyPathsIntoOneArchiveThatNeverContainsItself) {
  file("A/x.txt", "x");
  file("b.txt", "b");
  // A missing source among several is passed over, whereas zipPathSync throws when its only source
  // is missing.
  const QString archive =
      zipManySync({at("A"), at("b.txt"), at("missing.txt")}, at("A"), QStringLiteral("묶음"));
  EXPECT_EQ(archive, at("A/묶음.zip"));
  EXPECT_EQ(names(centralDirectory(archive)), (QStringList{"A/x.txt", "b.txt"}));
  EXPECT_EQ(content(archive, QStringLiteral("b.txt")), "b");
  // A second run sees the first archive inside A and includes it, but not itself.
  const QString second = zipManySync({at("A")}, at("A"), QStringLiteral("묶음"));
  EXPECT_EQ(second, at("A/묶음 (1).zip"));
  EXPECT_EQ(names(centralDirectory(second)), (QStringList{"A/x.txt", "A/묶음.zip"}));
}

TEST_F(Compressing, EmptyFoldersGiveValidEmptyArchivesAndBadInputFails) {
  dir("Empty");
  const QString archive = zipPathSync(at("Empty"));
  int err = 0;
  zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  ASSERT_NE(za, nullptr);
  // The top folder gets no entry of its own, unlike an empty folder nested inside it.
  EXPECT_EQ(zip_get_num_entries(za, 0), 0);
  zip_close(za);

  file("one/same.txt");
  file("two/same.txt");
  // Both files would become the entry "same.txt", so the call fails instead of storing one name
  // twice.
  EXPECT_THROW(zipManySync({at("one/same.txt"), at("two/same.txt")}, at(""), QStringLiteral("x")), AppError);
  EXPECT_THROW(zipManySync({at("one/same.txt")}, at(""), QStringLiteral("../escape")), AppError);
  EXPECT_FALSE(exists(at("x.zip")));
  EXPECT_THROW(zipPathSync(at("missing.txt")), AppError);
  EXPECT_FALSE(exists(at("missing.zip")));
}
