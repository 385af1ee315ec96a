/*
 * Extracts zip archives inside a temporary tree and compares the outcome with exact listings and
 * bytes. Most archives come from a builder that can also write false checksums and sizes; the last
 * test uses the compressor's own output. Failing cases look at the disk afterwards too, since a
 * refused or broken archive must leave no folder.
 */
#include "core/util/errors.h"
#include "data/local/files/file_ops.h"
#include "support/zip_builder.h"
#include "tree.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fileops;
using parvel::fixture::ZipBuilder;
using parvel::fixture::ZipFixtureEntry;
using parvel::test::await;
using parvel::test::TempTree;

using Extracting = TempTree;

TEST_F(Extracting, SkipsHostileNamesAndLandsBesideTheArchive) {
  ZipBuilder()
      .stored("p1.jpg", "one")
      .folder("sub/")
      .deflated("sub/x.jpg", "x")
      .folder("empty/")
      .stored("../x", "escape")
      .stored("/abs", "escape")
      .stored("a..b.txt", "dots")
      .stored("sub/../../evil", "escape")
      .stored(QStringLiteral("bad\u0001.txt"), "control")
      .add({.name = "back\\slash.txt", .data = "b", .method = 0})
      .deflated("a/b/c.txt", "deep")
      .writeTo(at("Comic.cbz"));
  EXPECT_EQ(await(unzipPath(at("Comic.cbz"))), at("Comic"));
  // Folders appear only through the files in them, so "sub/" is listed and "empty/" is not. A
  // backslash counts as a separator, which turns one entry into "back/" and "back/slash.txt".
  // "a..b.txt" is dropped although its dots do not climb to a parent.
  EXPECT_EQ(listing(at("Comic")), (QStringList{"a/", "a/b/", "a/b/c.txt", "back/", "back/slash.txt", "p1.jpg",
                                               "sub/", "sub/x.jpg"}));
  EXPECT_EQ(read(at("Comic/sub/x.jpg")), "x");
  // Nothing landed outside the new folder.
  EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"Comic", "Comic.cbz"}));
  // A second extraction takes a free name.
  EXPECT_EQ(unzipSync(at("Comic.cbz")), at("Comic (1)"));
}

TEST_F(Extracting, StreamsLargeEntriesAndLaterDuplicatesReplaceEarlierOnes) {
  QByteArray big;
  // The product needs 64 bits: 299,999 * 7919 = 2,375,692,081 no longer fits an int.
  for (int i = 0; i < 300'000; ++i)
    big += QByteArray::number(qint64(i) * 7919 % 1000003);
  ZipBuilder()
      .deflated("big.bin", big)
      .stored("same.txt", "first")
      .deflated("same.txt", "second")
      .writeTo(at("d.zip"));
  const QString folder = unzipSync(at("d.zip"));
  EXPECT_EQ(read(folder + "/big.bin"), big);
  EXPECT_EQ(read(folder + "/same.txt"), "second");
}

TEST_F(Extracting, ADamagedEntryEndsTheJobAndLeavesNothingBehind) {
  // The wrong CRC sits on the middle entry, so the failure falls between one intact entry and
  // another.
  ZipBuilder()
      .stored("good.txt", "good")
      .add({.name = "bad.txt", .data = "payload", .method = 8, .crc = 0x12345678u})
      .stored("after.txt", "never")
      .writeTo(at("a.zip"));
  try {
    unzipSync(at("a.zip"));
    FAIL() << "no error";
  } catch (const FormatError &e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("bad.txt"))) << e.message().toStdString();
  }
  // The entries before it went with the folder: a failed extraction makes nothing.
  EXPECT_FALSE(exists(at("a")));

  // Declared smaller than the data inflates to: cut off, nothing kept.
  ZipBuilder()
      .add({.name = "liar.txt", .data = QByteArray(5000, 'z'), .method = 8, .size = 10})
      .writeTo(at("b.zip"));
  EXPECT_THROW(unzipSync(at("b.zip")), FormatError);
  EXPECT_FALSE(exists(at("b")));
  // Hidden entries are listed too, so a leftover work folder with a dotted name would also fail
  // this.
  EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"a.zip", "b.zip"}));
}

TEST_F(Extracting, RefusesTooLargeArchivesAndNonArchivesBeforeCreatingAnything) {
  // The contents add up to 60 + 60 = 120 bytes: a limit of 100 refuses them and 120 accepts them,
  // so the limit itself is still allowed.
  ZipBuilder().stored("a", QByteArray(60, 'a')).stored("b", QByteArray(60, 'b')).writeTo(at("big.zip"));
  EXPECT_THROW(unzipSync(at("big.zip"), 100), AppError);
  EXPECT_FALSE(exists(at("big")));
  EXPECT_NO_THROW(unzipSync(at("big.zip"), 120));

  file("notes.zip", "not an archive");
  dir("folder.zip");
  EXPECT_THROW(unzipSync(at("notes.zip")), AppError);
  EXPECT_THROW(await(unzipPath(at("folder.zip"))), AppError);
  EXPECT_FALSE(exists(at("notes")));
  EXPECT_FALSE(exists(at("folder")));
}

TEST_F(Extracting, WhatCompressionWritesExtractsToTheSameTree) {
  file("src/Book/ch1.txt", "one");
  file("src/Book/권 2/ch2.txt", QByteArray(100'000, 'q'));
  dir("src/Book/empty");
  const QString archive = zipPathSync(at("src/Book"));
  dir("out");
  // Moved first because src/Book is taken by the source; in "out" the name is free. The entries
  // carry their own "Book/" prefix, hence out/Book/Book.
  const QString moved = movePathSync(archive, at("out"));
  const QString folder = unzipSync(moved);
  EXPECT_EQ(folder, at("out/Book"));
  // Empty folders are not recreated: they hold no extracted file.
  EXPECT_EQ(listing(folder), (QStringList{"Book/", "Book/ch1.txt", "Book/권 2/", "Book/권 2/ch2.txt"}));
  EXPECT_EQ(read(folder + "/Book/권 2/ch2.txt"), QByteArray(100'000, 'q'));
}
