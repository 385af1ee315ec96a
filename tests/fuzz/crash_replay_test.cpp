// Every input a fuzz target ever failed on is kept as a named file under the
// test folder of the parser it hit (tests/<folder>/fuzz_crashes/<target>/<name>)
// and replayed here through the target's own entry point and checks, so a
// mended crash stays mended. A new crash file needs a row in the table.
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

// The fuzz targets' entry points, renamed when they are built into this program.
extern "C" int parvelFuzz_encoding_detect_fuzz(const uint8_t *data, size_t size);
extern "C" int parvelFuzz_epub_package(const uint8_t *data, size_t size);
extern "C" int parvelFuzz_legacy_box_fuzz(const uint8_t *data, size_t size);
extern "C" int parvelFuzz_xhtml_extract(const uint8_t *data, size_t size);
extern "C" int parvelFuzz_zip_reader(const uint8_t *data, size_t size);

namespace {

using Entry = int (*)(const uint8_t *, size_t);

struct Crash {
  const char *name; // test name
  Entry target;
  const char *file; // below tests/
};

const Crash kCrashes[] = {
    // A nav link climbing above the package folder resolves to the archive root,
    // which the target's own check took for an escape.
    {"EpubPackageNavHrefClimbingToTheArchiveRoot", parvelFuzz_epub_package,
     "core/epub/fuzz_crashes/epub_package/nav_href_climbing_to_the_archive_root"},
    // Reported as timeouts on a machine loaded far beyond its cores; each runs
    // in milliseconds, and keeps doing so.
    {"EpubPackageNavAndNcxTagsInBinaryNoise", parvelFuzz_epub_package,
     "core/epub/fuzz_crashes/epub_package/nav_and_ncx_tags_in_binary_noise_timeout"},
    {"LegacyBoxFramedBox", parvelFuzz_legacy_box_fuzz,
     "data/local/legacy/fuzz_crashes/legacy_box_fuzz/framed_box_timeout"},
    {"ZipReaderEpubLikeArchive", parvelFuzz_zip_reader,
     "core/archive/fuzz_crashes/zip_reader/epub_like_archive_timeout"},
    // A fixed-code block using the length codes 286 and 287, which the format
    // leaves unused: whole extraction took them (with a CRC made to match),
    // the stream refused them.
    {"ZipReaderFixedBlockLengthCode286", parvelFuzz_zip_reader,
     "core/archive/fuzz_crashes/zip_reader/fixed_block_length_code_286"},
    {"ZipReaderFixedBlockLengthCode287", parvelFuzz_zip_reader,
     "core/archive/fuzz_crashes/zip_reader/fixed_block_length_code_287"},
};

QString testsDir() {
  return QStringLiteral(PARVEL_TESTS_DIR);
}

class FuzzCrashReplay : public ::testing::TestWithParam<Crash> {};

TEST_P(FuzzCrashReplay, RunsThroughTheTargetWithoutFailing) {
  QFile f(testsDir() + u'/' + QLatin1StringView(GetParam().file));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << GetParam().file;
  const QByteArray bytes = f.readAll();
  EXPECT_EQ(GetParam().target(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())), 0);
}

INSTANTIATE_TEST_SUITE_P(Kept, FuzzCrashReplay, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<Crash> &info) {
                           return std::string(info.param.name);
                         });

TEST(FuzzCrashFiles, EveryKeptCrashHasARowInTheTable) {
  QStringList listed;
  for (const Crash &c : kCrashes)
    listed.append(QLatin1StringView(c.file));
  QStringList kept;
  QDirIterator it(testsDir(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = QDir(testsDir()).relativeFilePath(it.next());
    if (path.contains(QLatin1StringView("/fuzz_crashes/")))
      kept.append(path);
  }
  ASSERT_FALSE(kept.isEmpty());
  for (const QString &path : kept)
    EXPECT_TRUE(listed.contains(path)) << path.toStdString();
}

} // namespace
