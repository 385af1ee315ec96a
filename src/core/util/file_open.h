#pragma once

// Opening a file by its name for reading. Such an open never waits: a FIFO
// without a writer or a device would hold the thread in open() for good, so
// the open itself does not block, the opened file is asked what it is, and
// anything but a regular file is refused. Every read of a file the program
// names (kept rows, caches, covers, thumbnails, a book, a copy's source)
// opens through here.

#include <QByteArray>
#include <QString>

class QFile;

namespace parvel {

enum class OpenLinks { follow, refuse };

struct ReadOpen {
  int fd = -1;          // open read-only with blocking reads, close-on-exec; the caller's
  int error = 0;        // errno of an open that failed
  bool special = false; // the name is a FIFO, a device, a socket or a folder
  bool ok() const { return fd >= 0; }
};

// The path carries the exact bytes of its names (core/util/native_names.h).
// With OpenLinks::refuse a link as the last part fails with ELOOP.
ReadOpen openRegularForReading(const QString &path, OpenLinks links = OpenLinks::follow);
ReadOpen openRegularForReadingNative(const QByteArray &path, OpenLinks links = OpenLinks::follow);

// Opens the regular file at path into `file` (read-only; the file owns the
// descriptor). On failure the file stays closed and, when `why` is given, it
// says why in the user's language.
bool openRegularFile(QFile &file, const QString &path, QString *why = nullptr,
                     OpenLinks links = OpenLinks::follow);

// openRegularFile, throwing an AppError on failure: specialFileRefusal for a
// special file, else the path and the reason.
void openRegularFileOrThrow(QFile &file, const QString &path, OpenLinks links = OpenLinks::follow);

// The line that refuses to open a special file as a book, in the user's language.
QString specialFileRefusal(const QString &path);

// Why an open failed, in the user's language.
QString readOpenFailure(const ReadOpen &opened);

// Why a system call failed with errno `err`, in the user's language.
QString systemErrorReason(int err);

// True when the path names a file that is neither regular nor a folder (a
// FIFO, a device, a socket), links followed; asked without opening it.
bool isSpecialFile(const QString &path);

} // namespace parvel
