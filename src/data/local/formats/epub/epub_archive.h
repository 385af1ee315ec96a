#pragma once

#include "core/archive/zip_reader.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>

namespace parvel {

// An EPUB file opened once for one load: its ZIP index and the entries by
// their lower-cased names (folders left out; of two names that differ only in
// letter case the later one counts).
class EpubArchive {
public:
  // Throws the file system's error or the ZIP reader's.
  explicit EpubArchive(const QString &path);

  const QString &path() const { return path_; }
  const QList<ZipEntryInfo> &entries() const { return index_.entries; }
  // Looks a path up in any letter case.
  const ZipEntryInfo *find(QStringView path) const;
  bool contains(QStringView path) const { return find(path) != nullptr; }
  // The entry as UTF-8 text (a leading byte-order mark dropped, malformed
  // sequences replaced); a missing one fails with a translated FormatError.
  QString readText(const QString &path) const;
  QByteArray extract(const ZipEntryInfo &entry, quint64 maxSize = kZipEntryCap) const;

private:
  QString path_;
  mutable QFile file_;
  ZipIndex index_;
  QHash<QString, qsizetype> byLowerName_;
};

// An entry's bytes as UTF-8 text: a leading byte-order mark dropped,
// malformed sequences replaced.
QString decodeEntryText(const QByteArray &bytes);

// resolveHref, or none for an href whose percent escapes cannot be decoded.
std::optional<QString> tryResolveHref(QStringView baseFolder, QStringView href);
// The text before the last "/", or the empty text.
QString folderOf(QStringView path);

} // namespace parvel
