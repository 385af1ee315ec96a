#pragma once
// Files named by their exact bytes, for names that are not UTF-8 (Qt's file
// classes would reach whatever the lossy name reaches).

#include <QByteArray>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace parvel::test {

inline void writeRaw(const QByteArray &path, const QByteArray &content) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << path.toHex().toStdString();
  ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
  ::close(fd);
}

// The file's bytes, or "<missing>".
inline QByteArray readRaw(const QByteArray &path) {
  const int fd = ::open(path.constData(), O_RDONLY);
  if (fd < 0)
    return "<missing>";
  QByteArray out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, n);
  ::close(fd);
  return out;
}

} // namespace parvel::test
