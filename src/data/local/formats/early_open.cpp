/*
 * Stamps a regular file, reached through links too, so that a later replacement or change can be
 * noticed.
 */
#include "data/local/formats/early_open.h"

#include <QFile>

#include <sys/stat.h>

namespace parvel {

std::optional<FileStamp> fileStampOf(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

} // namespace parvel
