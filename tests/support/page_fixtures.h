#pragma once
// Fixtures for the page-source and thumbnail tests: images, PDFs and folders
// built by code, the test log, and waiting on the event loop.

#include "core/util/app_log.h"
#include "support/async_wait.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace parvel::test {

// A picture with some structure so that encoders do real work.
inline QImage testPicture(int width, int height, int seed = 0) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((seed * 47) % 360, 160, 220));
  QPainter p(&image);
  p.setPen(QPen(Qt::black, std::max(1, width / 60)));
  for (int k = 0; k < 12; ++k)
    p.drawLine(0, (k * height) / 12, width, ((k + seed) % 12) * height / 12);
  p.drawText(QRect(0, 0, width, height), Qt::AlignCenter, QString::number(seed));
  return image;
}

inline QByteArray encodeImage(const QImage &image, const char *format, int quality = -1) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, quality);
  return out;
}

inline QByteArray imageBytes(const char *format, int width, int height, int seed = 0) {
  return encodeImage(testPicture(width, height, seed), format);
}

inline bool writeBytes(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file of `size` bytes (sparse, so large sizes cost no disk) last modified at `when`.
inline bool sparseFile(const QString &path, qint64 size, const QDateTime &when) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.resize(size) &&
         f.setFileTime(when, QFileDevice::FileModificationTime);
}

// A PDF with one page per size (in points), each showing its page number.
inline void writePdf(const QString &path, const QList<QSizeF> &pagesInPoints) {
  QPdfWriter writer(path);
  writer.setResolution(72);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setPageSize(QPageSize(pagesInPoints.value(0), QPageSize::Point));
  QPainter painter(&writer);
  for (qsizetype i = 0; i < pagesInPoints.size(); ++i) {
    if (i > 0) {
      writer.setPageSize(QPageSize(pagesInPoints[i], QPageSize::Point));
      writer.newPage();
    }
    const QSizeF size = pagesInPoints[i];
    painter.fillRect(QRectF(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2),
                     QColor(30, 60, 200));
    painter.drawText(QRectF(0, 0, size.width(), size.height() / 8), Qt::AlignCenter,
                     QStringLiteral("Page %1").arg(i + 1));
  }
}

// The shared wait for lvalue and temporary tasks alike.
template <typename T> T waitTask(QCoro::Task<T> &task) {
  return wait(std::move(task));
}
template <typename T> T waitTask(QCoro::Task<T> &&task) {
  return wait(std::move(task));
}

// Waits, when it goes out of scope, for the background jobs still writing or
// pruning files; declared after a temporary folder, it keeps them from racing
// the folder's removal.
struct JobsDrained {
  ~JobsDrained() { QThreadPool::globalInstance()->waitForDone(); }
};

// What the work so far started has run: the global pool's jobs and what they
// and the thread queued.
inline void settle() {
  EXPECT_TRUE(drainJobs());
}

// The log path is fixed on first use, so TEMP points at a private folder
// before anything in the program can log.
inline QTemporaryDir &logDir() {
  static QTemporaryDir dir;
  return dir;
}
inline const bool kLogDirSet = [] {
  qputenv("TEMP", logDir().path().toLocal8Bit());
  return true;
}();

inline QString logText() {
  return QString::fromUtf8(readBytes(appLogPath()));
}
inline int logCount(const QString &needle) {
  return int(logText().count(needle));
}

} // namespace parvel::test
