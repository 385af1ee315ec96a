// Covers are decoded on a small pool of their own: a cover file that is a
// FIFO shows no cover and never holds a thread of that pool.
#include "presentation/library_screen/library_rows.h"
#include "support/async_wait.h"
#include "support/fifo.h"
#include "support/page_fixtures.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace parvel;

TEST(CoverLoader, ACoverThatIsAFifoShowsNoneAndTheOthersStillLoad) {
  QTemporaryDir dir;
  QStringList fifos;
  for (const char *name : {"a.img", "b.img", "c.img"}) {
    fifos << dir.filePath(QString::fromLatin1(name));
    test::makeFifo(fifos.last());
  }
  // Whatever happens, no decode stays held in a FIFO's open past the test.
  struct LetGo {
    QStringList fifos;
    ~LetGo() {
      for (const QString &f : fifos) {
        const int fd = ::open(QFile::encodeName(f).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
          ::close(fd);
      }
    }
  } letGo{fifos};
  const QString real = dir.filePath(QStringLiteral("real.img"));
  ASSERT_TRUE(test::writeBytes(real, test::imageBytes("PNG", 60, 90)));

  CoverLoader covers(QSize(40, 60));
  QSet<QString> loaded;
  QObject::connect(&covers, &CoverLoader::loaded, [&](const QString &key) { loaded.insert(key); });
  // The newest request decodes first: the real cover is asked for first, so
  // it waits behind the three FIFOs.
  EXPECT_TRUE(covers.cover(QStringLiteral("real"), real).isNull());
  for (int i = 0; i < fifos.size(); ++i)
    EXPECT_TRUE(covers.cover(QStringLiteral("fifo%1").arg(i), fifos[i]).isNull());
  ASSERT_TRUE(test::waitUntil([&] { return loaded.size() == 4; }));
  EXPECT_FALSE(covers.cover(QStringLiteral("real"), real).isNull());
  for (int i = 0; i < fifos.size(); ++i)
    EXPECT_TRUE(covers.cover(QStringLiteral("fifo%1").arg(i), fifos[i]).isNull());
}
