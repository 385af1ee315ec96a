/*
 * Checks how file names become an ordered list of pages and how a book gets a hash that identifies
 * its content. The helpers wrap plain names in zip entries and unwrap them again, so one list of
 * names can go through both the archive and the folder builder. Ordering must agree between the
 * two, while filtering differs in a few places that are pinned here. The hash tests spell out the
 * exact text that is hashed, so a change of its layout fails even if it is still independent of
 * the input order.
 */
#include "core/archive/page_list.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QList<ZipEntryInfo> entries(const QStringList &names) {
  QList<ZipEntryInfo> out;
  // Only the name matters to the page list; the other values are fillers.
  for (const QString &n : names)
    out.append({.name = n, .method = 8, .crc32 = quint32(n.size()), .compressedSize = 1, .size = 2});
  return out;
}

QStringList names(const QList<ZipEntryInfo> &list) {
  QStringList out;
  for (const ZipEntryInfo &e : list)
    out.append(e.name);
  return out;
}

QString sha256(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(PageList, OrdersByFolderThenNaturalName) {
  struct Case {
    QStringList in, out;
  } cases[] = {
      {{"10.jpg", "2.JPG", "1.jpg"}, {"1.jpg", "2.JPG", "10.jpg"}},
      {{"ch10/1.png", "ch2/1.png", "cover.jpg", "ch2/10.png", "ch2/9.png"},
       {"cover.jpg", "ch2/1.png", "ch2/9.png", "ch2/10.png", "ch10/1.png"}},
      {{"b/x.gif", "A/x.gif", "a/x.gif"}, {"A/x.gif", "a/x.gif", "b/x.gif"}},
      {{"p001.jpg", "p1.jpg", "p01.jpg"}, {"p1.jpg", "p01.jpg", "p001.jpg"}},
      {{"x_.bmp", "x1.bmp"}, {"x1.bmp", "x_.bmp"}},
      {{"Vol 2/003.webp", "Vol 10/001.webp", "Vol 2/01.webp"},
       {"Vol 2/01.webp", "Vol 2/003.webp", "Vol 10/001.webp"}},
  };
  // The cases fix these rules: files of a folder come before its subfolders, digits compare by
  // value (2 before 10), case only breaks ties (A, a, then b), and for equal numbers fewer leading
  // zeros come first (p1, p01, p001).
  for (const Case &c : cases) {
    EXPECT_EQ(names(buildPageList(entries(c.in))), c.out) << c.in.join(' ').toStdString();
    EXPECT_EQ(buildFolderPageList(c.in), c.out) << c.in.join(' ').toStdString();
  }
}

TEST(PageList, SkipsWhatIsNoPage) {
  const QStringList all = {
      "dir/",                // folder entry
      "notes.txt",           // not an image
      "scan.jpg/page",       // extension only in a folder name
      "._001.jpg",           // hidden file
      "sub/.cover.png",      // hidden file in a folder
      "__MACOSX/a.jpg",      // top-level resource fork folder
      "__MACOSX/sub/b.jpg",  // below it
      "deep/__MACOSX/c.jpg", // deeper down: a page
      ".thumbs/t.jpg",       // hidden folder: a page of an archive only
      "ok.JPEG",
      "also.webp",
  };
  // An archive drops a top-level __MACOSX but keeps .thumbs, while a folder does the reverse. Both
  // keep deep/__MACOSX.
  EXPECT_EQ(names(buildPageList(entries(all))),
            QStringList({"also.webp", "ok.JPEG", ".thumbs/t.jpg", "deep/__MACOSX/c.jpg"}));
  EXPECT_EQ(buildFolderPageList(all), QStringList({"also.webp", "ok.JPEG", "__MACOSX/a.jpg",
                                                   "__MACOSX/sub/b.jpg", "deep/__MACOSX/c.jpg"}));
  EXPECT_TRUE(buildPageList(entries({"a.txt", "b/"})).isEmpty());
  EXPECT_TRUE(buildFolderPageList({}).isEmpty());
  for (const char *ext : {"png", "jpg", "jpeg", "webp", "gif", "bmp", "PnG"})
    EXPECT_TRUE(isImageName(QStringLiteral("x.") + ext)) << ext;
  // The extension must follow the last dot of the last path part, so a bare "png" and a folder
  // called a.jpg do not count.
  for (const char *name : {"x.tiff", "png", "x.png.txt", "x.", "a.jpg/b"})
    EXPECT_FALSE(isImageName(QString::fromLatin1(name))) << name;
}

TEST(PageList, ArchiveIdentityCoversEveryFileEntry) {
  QList<ZipEntryInfo> zip = {
      {.name = "vol1/"},
      {.name = "vol1/002.jpg", .crc32 = 3054, .size = 2048},
      {.name = "info.txt", .crc32 = 7, .size = 12},
  };
  // Each file gives name, NUL, CRC, NUL, size, with a newline between records and none at the end.
  // Records are sorted by name, so info.txt comes first here. The literal is split after each \0
  // because a digit right behind it would be read as part of an octal escape.
  static const char raw[] = "info.txt\0"
                            "7\0"
                            "12\nvol1/002.jpg\0"
                            "3054\0"
                            "2048";
  // The explicit length keeps the embedded NULs, and the minus one drops the terminator that
  // sizeof counts.
  const QByteArray expected(raw, sizeof raw - 1);
  EXPECT_EQ(archiveContentHash(zip), sha256(expected));

  // Directory order and compressed layout do not matter; any file entry does.
  QList<ZipEntryInfo> reordered = {zip[2], zip[0], zip[1]};
  reordered[0].compressedSize = 99;
  reordered[0].localHeaderOffset = 1234;
  EXPECT_EQ(archiveContentHash(reordered), archiveContentHash(zip));
  QList<ZipEntryInfo> changed = zip;
  // This is info.txt, which is no page, yet its CRC still changes the identity.
  changed[2].crc32 = 8;
  EXPECT_NE(archiveContentHash(changed), archiveContentHash(zip));
  QList<ZipEntryInfo> withFolder = zip;
  withFolder.append({.name = "extra/"});
  EXPECT_EQ(archiveContentHash(withFolder), archiveContentHash(zip));
  EXPECT_EQ(archiveContentHash({}), sha256(""));
  EXPECT_EQ(archiveContentHash(zip).size(), 64);
}

TEST(PageList, FolderIdentityCoversPagesAndSizes) {
  const QList<FolderPage> pages = {{"b/c.jpg", 300}, {"a.png", 10}};
  // The folder form is name, space, size, one line per page in sorted order, without a final
  // newline.
  EXPECT_EQ(folderContentHash(pages), sha256("a.png 10\nb/c.jpg 300"));
  EXPECT_EQ(folderContentHash({pages[1], pages[0]}), folderContentHash(pages));
  EXPECT_NE(folderContentHash({{"b/c.jpg", 301}, {"a.png", 10}}), folderContentHash(pages));
  EXPECT_NE(folderContentHash({{"a.png", 10}, {"b/d.jpg", 300}}), folderContentHash(pages));
}
