#pragma once

// Opening the key-value box files the earlier version of the application kept
// in the documents folder, with the side effects their format expects. Only
// what the one-time import needs: open a box, read its entries, close it.

#include "core/legacy/legacy_box_format.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace parvel {

// File names of a box called name (already lower-cased).
struct LegacyBoxFiles {
  static constexpr const char *kExtension = ".hive";
  static constexpr const char *kCompactedExtension = ".hivec";
  static constexpr const char *kLockExtension = ".lock";
  // Appended to a file kept as a backup: box files after the import, and a
  // compacted copy left over beside its box file.
  static constexpr const char *kBackupSuffix = ".bak";
  // Appended to a box file that could not be imported.
  static constexpr const char *kFailedSuffix = ".failed";
  static QString boxFile(const QString &folder, const QString &name);
  static QString compactedFile(const QString &folder, const QString &name);
  static QString lockFile(const QString &folder, const QString &name);
};

// One open box: its entries, and the lock held on it until it is closed.
class LegacyBox {
public:
  LegacyBox(QString name, LegacyBoxEntries entries, int lockFd, QString lockPath);
  ~LegacyBox();
  LegacyBox(const LegacyBox &) = delete;
  LegacyBox &operator=(const LegacyBox &) = delete;

  const QString &name() const { return name_; }
  const LegacyBoxEntries &entries() const { return entries_; }
  QList<LegacyBoxKey> keys() const;
  std::vector<const LegacyBoxValue *> values() const;
  // The value under key, or null when the key is absent.
  const LegacyBoxValue *get(const LegacyBoxKey &key) const;
  const LegacyBoxValue *get(const QString &textKey) const { return get(LegacyBoxKey::text(textKey)); }

  // Releases the lock and deletes the lock file; idempotent.
  void close();

private:
  QString name_;
  LegacyBoxEntries entries_;
  int lockFd_ = -1;
  QString lockPath_;
};

// Opens boxes in one folder, with the side effects the box format expects:
// a left-over compacted copy is resolved (renamed to a backup when the box
// file exists, else restored as the box file), a missing box file is created empty,
// a lock file is held while the box is open, and a box whose tail frame is
// incomplete is cut back to its last complete frame.
class LegacyBoxReader {
public:
  explicit LegacyBoxReader(QString folder);
  ~LegacyBoxReader();

  // Throws FormatError when the file cannot be decoded, AppError when it cannot
  // be opened or locked. The box stays open until closeAll.
  const LegacyBox &open(const QString &name);
  void closeAll();

private:
  QString folder_;
  std::vector<std::unique_ptr<LegacyBox>> open_;
};

} // namespace parvel
