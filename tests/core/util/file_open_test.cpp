/*
 * Checks that opening for reading accepts regular files only and turns other kinds away at once.
 * One test builds a file of each kind and runs the low-level open over a table of paths and link
 * policies; the other checks the wording of the refusals and the test for special files. The
 * table's opens and openRegularFile run inside finishesWithin, because a plain open of a pipe for
 * reading waits until a writer comes.
 */
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/file_open.h"
#include "support/fifo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>

using namespace parvel;
using parvel::test::finishesWithin;
using parvel::test::makeFifo;

TEST(RegularFileOpen, OpensRegularFilesAndRefusesEveryOtherKindWithoutWaiting) {
  QTemporaryDir tmp;
  const QString dir = tmp.path();
  {
    QFile f(dir + "/book.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("text");
  }
  makeFifo(dir + "/pipe");
  ASSERT_TRUE(QFile::link(dir + "/pipe", dir + "/pipe-link"));
  ASSERT_TRUE(QFile::link(dir + "/book.txt", dir + "/book-link"));
  ASSERT_TRUE(QDir(dir).mkdir("folder"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray sockPath = QFile::encodeName(dir + "/socket");
  // Strictly less, so that a zero byte from the cleared struct still ends the path after the copy.
  ASSERT_LT(size_t(sockPath.size()), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
  // Binding is what creates the socket file; nobody has to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

  struct Case {
    QString path;
    OpenLinks links;
    bool opens;
    // Set when the kind of file is the reason for the refusal. A refused link gives ELOOP before
    // its target matters, so even the link to the pipe is not marked special.
    bool special;
    int error;
  } cases[] = {
      {dir + "/book.txt", OpenLinks::follow, true, false, 0},
      {dir + "/book-link", OpenLinks::follow, true, false, 0},
      {dir + "/book-link", OpenLinks::refuse, false, false, ELOOP},
      {dir + "/pipe", OpenLinks::follow, false, true, EINVAL},
      {dir + "/pipe-link", OpenLinks::follow, false, true, EINVAL},
      {dir + "/pipe-link", OpenLinks::refuse, false, false, ELOOP},
      {"/dev/null", OpenLinks::follow, false, true, EINVAL},
      {dir + "/socket", OpenLinks::follow, false, false, ENXIO}, // a socket cannot be opened at all
      {dir + "/folder", OpenLinks::follow, false, true, EISDIR},
      {dir + "/missing", OpenLinks::follow, false, false, ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    ReadOpen got;
    ASSERT_TRUE(finishesWithin([&] { got = openRegularForReading(c.path, c.links); }, {dir + "/pipe"}));
    EXPECT_EQ(got.ok(), c.opens);
    EXPECT_EQ(got.special, c.special);
    EXPECT_EQ(got.error, c.error);
    if (got.ok()) {
      // Larger than the four bytes of content, so the first read returns 4 and the second returns
      // 0 for the end.
      char buf[8];
      // Reads block again as usual: the whole content, then the end.
      EXPECT_EQ(::read(got.fd, buf, sizeof(buf)), 4);
      EXPECT_EQ(::read(got.fd, buf, sizeof(buf)), 0);
      ::close(got.fd);
    }
  }
  ::close(sock);
}

TEST(RegularFileOpen, TheRefusalOfASpecialFileSaysWhatItIs) {
  QTemporaryDir tmp;
  const QString fifo = tmp.path() + "/library-first-rows";
  makeFifo(fifo);
  QFile file;
  QString why;
  bool opened = true;
  ASSERT_TRUE(finishesWithin([&] { opened = openRegularFile(file, fifo, &why); }, {fifo}));
  EXPECT_FALSE(opened);
  EXPECT_FALSE(file.isOpen());
  // The expected text goes through tr as well, so the check does not depend on the current
  // language.
  EXPECT_EQ(why, tr(QStringLiteral("일반 파일이 아닙니다 (파이프나 장치)")));

  const QString book = tmp.path() + "/소설.txt";
  // The link has another name than the pipe, which shows that the message names the path the
  // caller gave and not the target.
  ASSERT_TRUE(QFile::link(fifo, book));
  try {
    QFile f;
    openRegularFileOrThrow(f, book);
    // Reached only when nothing was thrown.
    FAIL() << "opened";
  } catch (const AppError &e) {
    EXPECT_EQ(e.message(), specialFileRefusal(book));
    EXPECT_TRUE(e.message().contains(QStringLiteral("소설.txt"))) << e.message().toStdString();
  }
  // The link is followed here: book counts as special because its target is a pipe.
  EXPECT_TRUE(isSpecialFile(book));
  EXPECT_TRUE(isSpecialFile(fifo));
  // A folder is not special for this function, although the low-level open above marks it so.
  EXPECT_FALSE(isSpecialFile(tmp.path()));
  EXPECT_FALSE(isSpecialFile(tmp.path() + "/missing"));
}
