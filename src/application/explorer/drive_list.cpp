/*
 * Builds the explorer's list of places from the home folder, the root and the mount table.
 * systemDrives gathers the inputs from the machine, and drivesFromMounts filters and labels them,
 * touching the disk only to resolve device links. Escapes are undone on bytes, before the result
 * is decoded as text, so multi-byte characters come out whole.
 */
#include "application/explorer/drive_list.h"

#include "core/i18n/tr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace parvel::explorer {

namespace {

bool underPickedPlace(const QString &mountPoint) {
  for (const char *base : {"/media/", "/mnt/", "/run/media/"})
    if (mountPoint.startsWith(QLatin1String(base)) && mountPoint.size() > qsizetype(qstrlen(base)))
      return true;
  return false;
}

// "\x20" in the names below /dev/disk/by-label.
QString unescapeHex(const QString &name) {
  QByteArray out;
  const QByteArray in = QFile::encodeName(name);
  for (qsizetype i = 0; i < in.size(); ++i) {
    // A sequence cut off at the end, such as "\x2", is copied as it stands.
    if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
      bool ok = false;
      const int v = in.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out.append(char(v));
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  return QString::fromUtf8(out);
}

} // namespace

QString unescapeMountField(QByteArrayView field) {
  QByteArray out;
  out.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\\' && i + 3 < field.size() + 0 && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A first digit of at most 3 keeps the value
      // within one byte: "\377" is 255.
      out.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.append(c);
    }
  }
  return QFile::decodeName(out);
}

QHash<QString, QString> readDiskLabels(const QString &byLabelFolder) {
  QHash<QString, QString> labels;
  const QDir dir(byLabelFolder);
  // QDir counts device files as system entries, so Files alone would leave these links out.
  for (const QFileInfo &link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    const QString device = link.canonicalFilePath();
    if (!device.isEmpty())
      labels.insert(device, unescapeHex(link.fileName()));
  }
  return labels;
}

QList<Drive> drivesFromMounts(const QByteArray &mounts, const QString &home,
                              const QHash<QString, QString> &labels) {
  QList<Drive> out;
  if (!home.isEmpty() && home != u"/")
    out.append({home, tr(QStringLiteral("홈 폴더"))});
  out.append({QStringLiteral("/"), tr(QStringLiteral("(루트)"))});
  for (const QByteArray &line : mounts.split('\n')) {
    // Blanks inside a field are still escaped here, so the split has to come before the
    // unescaping.
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 3)
      continue;
    const QString device = unescapeMountField(fields[0]);
    const QString point = unescapeMountField(fields[1]);
    if (!device.startsWith(QLatin1String("/dev/")) || !underPickedPlace(point))
      continue;
    bool seen = false;
    // Keeps a second mount on the same point, or a home folder that is itself a mount point, from
    // being listed twice.
    for (const Drive &d : out)
      seen = seen || d.path == point;
    if (seen)
      continue;
    const QString real = QFileInfo(device).canonicalFilePath();
    // Labels are keyed by resolved device path, so a mount named through a link is resolved first.
    // Without a label, "/mnt/backup" is shown as "backup".
    QString label = labels.value(real.isEmpty() ? device : real);
    if (label.isEmpty())
      label = labels.value(device);
    if (label.isEmpty())
      label = point.mid(point.lastIndexOf(u'/') + 1);
    out.append({point, label});
  }
  return out;
}

QList<Drive> systemDrives() {
  QFile mounts(QStringLiteral("/proc/self/mounts"));
  QByteArray text;
  // If the table cannot be opened the text stays empty, and the fixed places are still listed.
  if (mounts.open(QIODevice::ReadOnly))
    text = mounts.read(4 << 20); // a mount table is a few kilobytes
  return drivesFromMounts(text, QDir::homePath(), readDiskLabels());
}

const Provider<DriveSource> driveSourceProvider{[](ProviderRef) { return DriveSource(systemDrives); }};

} // namespace parvel::explorer
