#pragma once
// The explorer's drive list on Linux: the home folder, "/" and the mounted
// file systems a person would pick (block devices mounted under /media, /mnt
// or /run/media), each with its label.

#include "application/providers/provider_container.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace parvel::explorer {

struct Drive {
  QString path;
  QString label; // the file system's label, else what the place is

  bool operator==(const Drive &) const = default;
};

// The mount table's octal escapes ("\040" for a space) undone.
QString unescapeMountField(QByteArrayView field);
// The labels of /dev/disk/by-label: device path (links resolved) to label.
QHash<QString, QString> readDiskLabels(const QString &byLabelFolder = QStringLiteral("/dev/disk/by-label"));
// The drive list from a mount table's text (the format of /proc/self/mounts).
QList<Drive> drivesFromMounts(const QByteArray &mounts, const QString &home,
                              const QHash<QString, QString> &labels);
// The drive list of this machine, read now.
QList<Drive> systemDrives();

// Where the tab takes its drive list from (tests give their own).
using DriveSource = std::function<QList<Drive>()>;
extern const Provider<DriveSource> driveSourceProvider;

} // namespace parvel::explorer
