#pragma once

#include "data/local/formats/loader_types.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

// Opens plain-text files for the reader. Every call is a job of its own.
class FileLoader {
public:
  // Stand-ins for reading the files, for tests of the callers; empty: the files.
  std::function<OpenResult(QString path, std::optional<QString> forcedEncoding)> openWith;
  std::function<QByteArray(QString path)> readHeadWith;

  // The text open pipeline over the whole file, as a background job. Fails
  // with the file system's error for an unreadable file, UnsupportedEncodingError
  // for an unknown forced id and FormatError for a file above the size limit,
  // which is refused before it is read, or for a file written while it was
  // read (it is read once, up to the size it had when opened).
  QCoro::Task<OpenResult> open(QString path, std::optional<QString> forcedEncoding = std::nullopt) const;
  // The first kHeadBytes of the file (all of it when it is not larger).
  QCoro::Task<QByteArray> readHead(QString path) const;

  static constexpr qint64 kHeadBytes = 65536;

  // The same work on the calling thread.
  static OpenResult openSync(const QString &path,
                             const std::optional<QString> &forcedEncoding = std::nullopt);
  static QByteArray readHeadSync(const QString &path);

  // For tests: called on the reading thread of every open once the first
  // bytes of the file are read, before the rest (a test changes the file
  // there); empty: none.
  static void setReadHook(std::function<void(const QString &path)> hook);

  // A text handed in at start is opened on a worker while the window is made.
  // The next open() takes it when it asks for the same path without a forced
  // encoding and the file still has the device, inode, size and modification
  // time the early open read it with (and kept them while it was read);
  // otherwise, or when the early open failed, the file is opened as always.
  // Any other open drops it, so it is held for that one open only.
  // A file of at least the size set here (256 MiB unless set) is read only
  // once the start-up gate opens at the window's first exposure (or a second
  // on), so that its reading does not slow the window being made.
  static void startEarlyOpen(const QString &path);
  static void setEarlyOpenWaitsForWindowFrom(qint64 bytes);
};

} // namespace parvel
