#pragma once

#include "data/local/formats/loader_types.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

// Covers above this size are not saved.
class UnpackBudget;

inline constexpr qint64 kMaxCoverBytes = qint64(8) * 1024 * 1024;

// Opens an EPUB as one text: the spine documents' texts joined by an empty
// line, with the positions of their images and styled runs and the chapters
// of the book's own table of contents. With a covers folder, the cover image
// is saved there once as "<hash>.img". Throws the ZIP reader's errors,
// FormatError for a package that is not an EPUB, EpubDrmException for an
// encrypted package or spine document and EpubNoTextError when no text can
// be extracted.
EpubOpenResult openEpubSync(const QString &path, const std::optional<QString> &coversDir = std::nullopt);
// The same, unpacking the spine documents under the given budget (tests read
// its peak).
EpubOpenResult openEpubSyncWithin(const QString &path, const std::optional<QString> &coversDir,
                                  UnpackBudget &budget);

class EpubLoader {
public:
  // openEpubSync as a background job.
  QCoro::Task<EpubOpenResult> open(QString path, std::optional<QString> coversDir = std::nullopt) const;

  // An EPUB handed in at start is opened on a worker while the window is
  // made. The next open() takes it when it asks for the same path and covers
  // folder and the file still has the device, inode, size and modification
  // time it was read with (and kept them while it was read); otherwise, or
  // when the early open failed, the book is opened as always. Any other open
  // drops it. Its cover is saved as the open saves it.
  static void startEarlyOpen(const QString &path, const std::optional<QString> &coversDir);
};

// The bytes of the entry named exactly so (letter case included); reads the
// archive's index afresh. An entry that is a data: URL (a picture the
// document carries) gives the bytes it holds.
QByteArray extractEpubImage(const QString &path, const QString &entry);

// The images of one opened EPUB for the reader, kept in memory (the most
// recently used kCapacity), one extraction job per entry however many ask at
// once. GUI thread only; loads still running when it is destroyed finish
// without effect.
class EpubImageCache {
public:
  static constexpr int kCapacity = 12;

  explicit EpubImageCache(QString path);
  ~EpubImageCache();
  EpubImageCache(const EpubImageCache &) = delete;
  EpubImageCache &operator=(const EpubImageCache &) = delete;

  QCoro::Task<QByteArray> bytes(QString entry);

  // The entries held in memory, least recently used first.
  QStringList cachedEntries() const;
  // Extraction jobs started so far.
  int loadsStarted() const;

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace parvel
