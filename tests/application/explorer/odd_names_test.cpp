// Every explorer command acts on the exact bytes of the name it listed, for
// names that are not UTF-8, that hold a real U+FFFD, a line break or a
// direction override, each beside a twin that a lossy decode would confuse
// it with.
#include "application/explorer/explorer_listing.h"
#include "core/archive/zip_reader.h"
#include "core/util/native_names.h"
#include "data/local/files/file_ops.h"
#include "support/raw_files.h"
#include "support/zip_builder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvel::explorer {
namespace {

QByteArray native(const QString &path) {
  return nativePath(path);
}

using test::readRaw;
using test::writeRaw;

bool existsRaw(const QByteArray &path) {
  struct stat st;
  return ::lstat(path.constData(), &st) == 0;
}

// The raw names in a folder, sorted.
QList<QByteArray> namesIn(const QByteArray &dir) {
  QList<QByteArray> out;
  DIR *d = ::opendir(dir.constData());
  if (!d)
    return out;
  while (dirent *e = ::readdir(d))
    if (qstrcmp(e->d_name, ".") != 0 && qstrcmp(e->d_name, "..") != 0)
      out << QByteArray(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

struct OddName {
  const char *label;
  QByteArray stem; // the name before ".txt" / ".zip"
};

const OddName kNames[] = {
    {"not UTF-8", "twin-\xff"},
    {"a real U+FFFD", "twin-\xef\xbf\xbd"},
    {"a line break", "line\nbreak"},
    {"a direction override", "rtl \xe2\x80\xae"
                             "TXT"},
};

class OddNames : public ::testing::TestWithParam<OddName> {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    root = native(tmp.path());
    folder = root + "/f";
    dst = root + "/dst";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(dst.constData(), 0755), 0);
    // Every odd name of the table, with its own content, so the one acted on
    // is known by what it holds.
    for (const OddName &n : kNames)
      writeRaw(folder + '/' + n.stem + ".txt", "content of " + QByteArray(n.label));
  }

  // The listed entry of the name, as the explorer's rows carry it.
  Entry listed(const QByteArray &name) const {
    const QList<Entry> entries = listEntriesSync(fromNativePath(folder));
    for (const Entry &e : entries)
      if (native(e.name) == name) {
        EXPECT_EQ(native(e.path), folder + '/' + name);
        return e;
      }
    ADD_FAILURE() << "not listed: " << name.toHex().toStdString();
    return {};
  }

  // Every other file of the folder still holds what it held.
  void othersUntouched(const OddName &acted) const {
    for (const OddName &n : kNames) {
      if (n.stem == acted.stem)
        continue;
      EXPECT_EQ(readRaw(folder + '/' + n.stem + ".txt"), "content of " + QByteArray(n.label)) << n.label;
    }
  }

  QTemporaryDir tmp;
  QByteArray root, folder, dst;
};

TEST_P(OddNames, EveryCommandActsOnTheListedBytes) {
  const OddName n = GetParam();
  const QByteArray file = n.stem + ".txt";
  const QByteArray content = "content of " + QByteArray(n.label);

  // Shown without raw controls, every name distinct from every other.
  {
    QSet<QString> shown;
    for (const OddName &o : kNames) {
      const QString s = shownName(listed(o.stem + ".txt").name);
      for (QChar c : s)
        EXPECT_FALSE(c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                     c.isSurrogate() || c == QChar(0x2028))
            << o.label;
      shown.insert(s);
    }
    EXPECT_EQ(shown.size(), qsizetype(std::size(kNames)));
  }

  // info
  {
    const Entry e = listed(file);
    const fileops::PathInfo info = fileops::pathInfoSync(e.path);
    EXPECT_EQ(info.bytes, content.size());
    EXPECT_EQ(info.files, 1);
    EXPECT_EQ(entryOf(e.path).size, content.size());
  }
  // open: a name Qt can reach opens that very file; one it cannot is refused
  // by the tab (it never reaches the readers, which would open a lossy name).
  {
    const Entry e = listed(file);
    if (holdsForeignBytes(e.path)) {
      EXPECT_FALSE(QByteArray(n.stem).isValidUtf8());
    } else {
      QFile f(e.path);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << n.label;
      EXPECT_EQ(f.readAll(), content);
    }
  }
  // copy
  {
    const QString copy = fileops::copyPathSync(listed(file).path, fromNativePath(dst));
    EXPECT_EQ(native(copy), dst + '/' + file);
    EXPECT_EQ(readRaw(dst + '/' + file), content);
    EXPECT_EQ(namesIn(dst), QList<QByteArray>{file});
  }
  // zip, then extract the archive by its listed name
  {
    const QString archive = fileops::zipPathSync(listed(file).path);
    EXPECT_EQ(native(archive), folder + '/' + n.stem + ".zip");
    QFile f;
    const int fd = ::open(native(archive).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const ZipIndex index = ZipIndex::read(f);
    ASSERT_EQ(index.entries.size(), 1);
    EXPECT_EQ(extractZipEntry(f, index.entries[0]), content);
    f.close();
    // (the names inside an archive are the archive's own: a line break in
    // one is refused on extraction, so only the folder is checked here)
    const QString out = fileops::unzipSync(listed(n.stem + ".zip").path);
    EXPECT_EQ(native(out), folder + '/' + n.stem);
    fileops::deletePathSync(out);
    fileops::deletePathSync(archive);
  }
  // an archive of that name made elsewhere extracts beside itself
  {
    ASSERT_TRUE(fixture::ZipBuilder()
                    .stored(QStringLiteral("inner.txt"), "inner")
                    .writeTo(tmp.path() + QStringLiteral("/plain.zip")));
    ASSERT_EQ(::rename((root + "/plain.zip").constData(), (folder + '/' + n.stem + ".cbz").constData()), 0);
    const QString out = fileops::unzipSync(listed(n.stem + ".cbz").path);
    EXPECT_EQ(native(out), folder + '/' + n.stem);
    EXPECT_EQ(readRaw(folder + '/' + n.stem + "/inner.txt"), "inner");
    fileops::deletePathSync(out);
    fileops::deletePathSync(listed(n.stem + ".cbz").path);
  }
  // rename
  {
    const QString renamed = fileops::renameEntry(listed(file).path, QStringLiteral("renamed.txt"));
    EXPECT_EQ(native(renamed), folder + "/renamed.txt");
    EXPECT_EQ(readRaw(folder + "/renamed.txt"), content);
    EXPECT_FALSE(existsRaw(folder + '/' + file));
    othersUntouched(n);
    ASSERT_EQ(::rename((folder + "/renamed.txt").constData(), (folder + '/' + file).constData()), 0);
  }
  // move (out and back, to another folder)
  {
    fileops::deletePathSync(fromNativePath(dst + '/' + file));
    const QString moved = fileops::movePathSync(listed(file).path, fromNativePath(dst));
    EXPECT_EQ(native(moved), dst + '/' + file);
    EXPECT_EQ(readRaw(dst + '/' + file), content);
    EXPECT_FALSE(existsRaw(folder + '/' + file));
    othersUntouched(n);
    fileops::moveToPathSync(moved, fromNativePath(folder + '/' + file));
    EXPECT_EQ(readRaw(folder + '/' + file), content);
  }
  // delete
  {
    fileops::deletePathSync(listed(file).path);
    EXPECT_FALSE(existsRaw(folder + '/' + file));
    othersUntouched(n);
    EXPECT_EQ(namesIn(folder).size(), qsizetype(std::size(kNames)) - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, OddNames, ::testing::ValuesIn(kNames),
                         [](const auto &info) { return std::to_string(info.index); });

// A failure names the entry as shown: the system's own words go to the log.
TEST(OddNameFailures, NameTheEntryEscapedInTheUsersLanguage) {
  QTemporaryDir tmp;
  const QString missing = fromNativePath(nativePath(tmp.path()) + "/gone-\xff\n.txt");
  try {
    fileops::deletePathSync(missing);
    ADD_FAILURE() << "deleting a missing file succeeded";
  } catch (const AppError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("'gone-\\xff\\n.txt'을(를) 삭제할 수 없습니다: 항목이 없습니다"));
  }
}

} // namespace
} // namespace parvel::explorer
