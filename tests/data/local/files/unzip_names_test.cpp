// Extraction writes each entry under its name as the archive holds it, for
// archives this program wrote and archives of other tools: UTF-8 where the
// flag says so or the bytes are UTF-8, Hangul where the bytes are CP949 (as
// Korean Windows tools write them), else the very bytes.
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"
#include "support/raw_files.h"
#include "support/zip_builder.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::fileops;

namespace {

using test::readRaw;
using test::writeRaw;

// Every entry below dir by its raw relative name, sorted; folders end in "/".
void walkRaw(const QByteArray &dir, const QByteArray &prefix, QList<QByteArray> &out) {
  DIR *d = ::opendir(dir.constData());
  if (!d)
    return;
  while (dirent *e = ::readdir(d)) {
    const QByteArray name(e->d_name);
    if (name == "." || name == "..")
      continue;
    struct stat st;
    if (::lstat((dir + '/' + name).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out << prefix + name + '/';
      walkRaw(dir + '/' + name, prefix + name + '/', out);
    } else {
      out << prefix + name;
    }
  }
  ::closedir(d);
}
QList<QByteArray> treeOf(const QByteArray &dir) {
  QList<QByteArray> out;
  walkRaw(dir, {}, out);
  std::sort(out.begin(), out.end());
  return out;
}

std::string hexList(const QList<QByteArray> &names) {
  std::string out;
  for (const QByteArray &n : names)
    out += n.toHex().toStdString() + " ";
  return out;
}

// Runs a tool of the machine in dir; fails the test when it is missing or fails.
bool run(const QString &program, const QStringList &args, const QString &dir) {
  const QString exe = QStandardPaths::findExecutable(program);
  if (exe.isEmpty()) {
    ADD_FAILURE() << program.toStdString() << " is not installed (scripts/packages.txt lists it)";
    return false;
  }
  QProcess p;
  p.setWorkingDirectory(dir);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(exe, args);
  if (!p.waitForFinished(60'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: " << p.readAll().toStdString();
    return false;
  }
  return true;
}

// The folder the tests pack: names that are not UTF-8, one in CP949 bytes, a
// UTF-8 one and a folder whose name is not UTF-8.
struct Packed {
  QByteArray name;
  QByteArray content;
};
const Packed kFolder[] = {
    {"twin-\xff.txt", "bytes"},
    {"bad-\xff\xfe.txt", "two bytes"},
    {"u8-\xed\x95\x9c.txt", "utf-8"},
    {"dir-\xff-bad/in.txt", "inside"},
};

class ExtractNames : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = nativePath(tmp.path());
  }
  // QTemporaryDir cannot name what these tests leave.
  void TearDown() override { deletePathSync(fromNativePath(root)); }
  void makeFolder(const QByteArray &folder) {
    ASSERT_EQ(::mkdir((root + '/' + folder).constData(), 0755), 0);
    ASSERT_EQ(::mkdir((root + '/' + folder + "/dir-\xff-bad").constData(), 0755), 0);
    for (const Packed &p : kFolder)
      writeRaw(root + '/' + folder + '/' + p.name, p.content);
  }
  QString extract(const QByteArray &archive) { return unzipSync(fromNativePath(root + '/' + archive)); }

  QTemporaryDir tmp;
  QByteArray root;
};

// Compressing a folder of such names and extracting the archive gives the
// same tree back, byte for byte; the new folder keeps the archive's own name.
TEST_F(ExtractNames, ZipThenExtractKeepsEveryName) {
  makeFolder("twin-\xff");
  const QString archive = zipPathSync(fromNativePath(root + "/twin-\xff"));
  EXPECT_EQ(nativePath(archive), root + "/twin-\xff.zip");
  ASSERT_EQ(::rename((root + "/twin-\xff").constData(), (root + "/packed").constData()), 0);

  const QString out = extract("twin-\xff.zip");
  EXPECT_EQ(nativePath(out), root + "/twin-\xff");
  QList<QByteArray> packed{"twin-\xff/"};
  for (const QByteArray &n : treeOf(root + "/packed"))
    packed << "twin-\xff/" + n;
  EXPECT_EQ(treeOf(nativePath(out)), packed) << hexList(treeOf(nativePath(out)));
  for (const Packed &p : kFolder)
    EXPECT_EQ(readRaw(nativePath(out) + "/twin-\xff/" + p.name), p.content) << p.name.toHex().toStdString();

  // A lone file too (the archive a file is compressed into).
  const QString single = zipPathSync(fromNativePath(root + "/packed/twin-\xff.txt"));
  ASSERT_EQ(::rename(nativePath(single).constData(), (root + "/single.zip").constData()), 0);
  EXPECT_EQ(treeOf(nativePath(extract("single.zip"))), QList<QByteArray>{"twin-\xff.txt"});
}

// Archives of other tools: Info-ZIP stores a folder's names as their bytes
// without the flag; Python's zipfile writes UTF-8 with it, or, as Korean
// Windows tools do, CP949 bytes without it.
TEST_F(ExtractNames, ArchivesOfOtherToolsExtractUnderTheNamesTheyHold) {
  makeFolder("src");
  // A file named in CP949 bytes on disk: the archive holds those bytes and
  // no flag, which reads as Hangul.
  writeRaw(root + "/src/cp949-\xc7\xd1\xb1\xdb.txt", "hangul");
  ASSERT_TRUE(
      run(QStringLiteral("zip"),
          {QStringLiteral("-r"), QStringLiteral("-q"), QStringLiteral("infozip.zip"), QStringLiteral("src")},
          tmp.path()));
  EXPECT_EQ(treeOf(nativePath(extract("infozip.zip"))),
            (QList<QByteArray>{"src/", "src/bad-\xff\xfe.txt", "src/cp949-\xed\x95\x9c\xea\xb8\x80.txt",
                               "src/dir-\xff-bad/", "src/dir-\xff-bad/in.txt", "src/twin-\xff.txt",
                               "src/u8-\xed\x95\x9c.txt"}))
      << hexList(treeOf(root + "/infozip"));
  EXPECT_EQ(readRaw(root + "/infozip/src/twin-\xff.txt"), "bytes");
  EXPECT_EQ(readRaw(root + "/infozip/src/dir-\xff-bad/in.txt"), "inside");
  EXPECT_EQ(readRaw(root + "/infozip/src/cp949-\xed\x95\x9c\xea\xb8\x80.txt"), "hangul");

  // Python's zipfile: the names given as text (bytes that are not UTF-8
  // carried as surrogate escapes) and written in the encoding named per entry.
  const QString script = QStringLiteral(R"(
import sys, zipfile
class Named(zipfile.ZipInfo):
    encoding = 'utf-8'
    def _encodeFilenameFlags(self):
        if self.encoding == 'utf-8':
            return self.filename.encode('utf-8'), self.flag_bits | 0x800
        return self.filename.encode(self.encoding, 'surrogateescape'), self.flag_bits & ~0x800
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for encoding, name, data in [
        ('cp949', '\ud55c\uae00 \uc18c\uc124.txt', 'novel'),
        ('cp949', '\ud3f4\ub354/\uc548.txt', 'in folder'),
        ('cp949', '\ubdc1\ub611.txt', 'extended hangul'),
        ('ascii', 'raw-\udcff.txt', 'raw byte'),
        ('utf-8', 'utf8-\ud55c.txt', 'flagged'),
    ]:
        info = Named(name)
        info.encoding = encoding
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
)");
  ASSERT_TRUE(run(QStringLiteral("python3"), {QStringLiteral("-c"), script, QStringLiteral("korean.zip")},
                  tmp.path()));
  const QByteArray korean = nativePath(extract("korean.zip"));
  EXPECT_EQ(treeOf(korean),
            (QList<QByteArray>{"raw-\xff.txt", "utf8-\xed\x95\x9c.txt", "\xeb\xb7\x81\xeb\x98\x91.txt",
                               "\xed\x8f\xb4\xeb\x8d\x94/", "\xed\x8f\xb4\xeb\x8d\x94/\xec\x95\x88.txt",
                               "\xed\x95\x9c\xea\xb8\x80 \xec\x86\x8c\xec\x84\xa4.txt"}))
      << hexList(treeOf(korean));
  EXPECT_EQ(readRaw(korean + "/\xed\x95\x9c\xea\xb8\x80 \xec\x86\x8c\xec\x84\xa4.txt"), "novel");
  EXPECT_EQ(readRaw(korean + "/raw-\xff.txt"), "raw byte");

  // Info-ZIP's own unzip reads what this program wrote: every entry checks,
  // the flagged UTF-8 name lands as it is (a name without the flag it
  // converts from an old DOS code page, its own archives' too).
  const QString ours = zipPathSync(fromNativePath(root + "/src"));
  const QByteArray oursRaw = nativePath(ours);
  const QString oursName = fromNativePath(oursRaw.mid(oursRaw.lastIndexOf('/') + 1));
  ASSERT_TRUE(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), oursName}, tmp.path()));
  ASSERT_TRUE(run(QStringLiteral("unzip"),
                  {QStringLiteral("-q"), QStringLiteral("-d"), QStringLiteral("byunzip"), oursName},
                  tmp.path()));
  EXPECT_EQ(readRaw(root + "/byunzip/src/u8-\xed\x95\x9c.txt"), "utf-8");
}

// 7-Zip, where the machine has it.
TEST_F(ExtractNames, ArchivesOf7ZipExtractUnderTheirNames) {
  if (QStandardPaths::findExecutable(QStringLiteral("7z")).isEmpty())
    GTEST_SKIP() << "7z is not installed";
  makeFolder("src");
  ASSERT_TRUE(run(QStringLiteral("7z"),
                  {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"),
                   QStringLiteral("seven.zip"), QStringLiteral("src")},
                  tmp.path()));
  const QByteArray out = nativePath(extract("seven.zip"));
  EXPECT_EQ(readRaw(out + "/src/u8-\xed\x95\x9c.txt"), "utf-8") << hexList(treeOf(out));
  EXPECT_EQ(readRaw(out + "/src/twin-\xff.txt"), "bytes") << hexList(treeOf(out));
  EXPECT_EQ(readRaw(out + "/src/dir-\xff-bad/in.txt"), "inside") << hexList(treeOf(out));
}

// The rule itself, over names as stored.
TEST(ExtractedNames, FollowTheFlagUtf8CP949OrTheBytes) {
  QTemporaryDir tmp;
  struct Cleanup {
    QString path;
    ~Cleanup() { deletePathSync(path); }
  } cleanup{tmp.path()};
  const struct {
    QByteArray stored;
    bool flag;
    QByteArray extracted;
  } cases[] = {
      {"plain.txt", false, "plain.txt"},
      {"u8-\xed\x95\x9c.txt", true, "u8-\xed\x95\x9c.txt"},
      {"u8-noflag-\xed\x95\x9c.txt", false, "u8-noflag-\xed\x95\x9c.txt"},
      {"\xc7\xd1\xb1\xdb.txt", false, "\xed\x95\x9c\xea\xb8\x80.txt"},
      {"twin-\xff.txt", false, "twin-\xff.txt"},             // CP949 reads 0xFF as a private-use character
      {"flagged-\xff.txt", true, "flagged-\xff.txt"},        // a flag that lies
      {"latin-\xe9t\xe9.txt", false, "latin-\xe9t\xe9.txt"}, // no CP949 either
      {"dir\\\xff.txt", false, "dir/\xff.txt"},
  };
  fixture::ZipBuilder b;
  for (const auto &c : cases)
    b.add({.name = c.stored, .data = c.stored, .method = 0, .utf8Flag = c.flag});
  ASSERT_TRUE(b.writeTo(tmp.path() + QStringLiteral("/rule.zip")));
  const QByteArray out = nativePath(unzipSync(tmp.path() + QStringLiteral("/rule.zip")));
  QList<QByteArray> expected;
  for (const auto &c : cases) {
    EXPECT_EQ(readRaw(out + '/' + c.extracted), c.stored) << c.stored.toHex().toStdString();
    expected << c.extracted;
  }
  expected << "dir/";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(treeOf(out), expected) << hexList(treeOf(out));
}

} // namespace
