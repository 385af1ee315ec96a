#pragma once
// A file changed under the same inode, length and time, as only a copy that
// keeps times (or a careful writer) leaves it: what tells an early read of a
// file from a read of the file as it is now.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

namespace parvel::test {

// Sets the file's modification time (nanoseconds too), as a copy that keeps it does.
inline void setModified(const QString &p, const timespec &when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, 0), 0);
}

inline timespec modifiedOf(const QString &p) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
  return st.st_mtim;
}

// Rewrites the file in place (same inode) with other bytes.
inline void rewrite(const QString &p, const QByteArray &bytes) {
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.resize(0));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace parvel::test
