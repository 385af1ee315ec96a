#pragma once
// The explorer tab's rules without widgets: entries and their classes, the
// listing's hidden names, filter and sort, the status line, the size texts,
// going up, the history, the stored settings and the zip name proposal.

#include "core/util/instant.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel::explorer {

// One listed folder or file. A link is listed as what it points to; a link
// that points nowhere is a file marked dangling.
struct Entry {
  QString path;
  QString name;
  bool isDir = false;
  bool isLink = false;
  bool dangling = false;
  qint64 size = -1; // -1 when it cannot be read; 0 for folders
  std::optional<Instant> modified;

  bool operator==(const Entry &) const = default;
};

// The class the format table gives the name's ending (from its last ".",
// any letter case): "txt", "pdf", "epub", "zip", "image" or "other".
QString classOf(const QString &name);
// The last non-empty "/"-separated component; "/" for the root.
QString nameOf(const QString &path);
// Names the listing never shows: on this platform the dot-files.
bool isHiddenName(const QString &name);

inline const QStringList &sortKeys() {
  static const QStringList keys = {QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("size"),
                                   QStringLiteral("date")};
  return keys;
}
inline const QStringList &filterClasses() {
  static const QStringList classes = {QStringLiteral("txt"), QStringLiteral("pdf"), QStringLiteral("epub"),
                                      QStringLiteral("zip"), QStringLiteral("image")};
  return classes;
}

// Whether the listing shows an entry: no hidden name, and a file only when
// the filter is empty or holds its class.
bool listable(const Entry &e, const QSet<QString> &filter);
// The positions of listable entries in the order the listing shows them:
// folders by name, then files by the sort key.
QList<int> arrangedOrder(const QList<Entry> &entries, const QString &sort);
// Hidden names out, files outside a non-empty filter out, folders by name,
// files by the sort key; folders first.
QList<Entry> arrange(QList<Entry> entries, const QString &sort, const QSet<QString> &filter);
// Search results: files outside the filter out, folders then files, each by name.
QList<Entry> arrangeSearch(QList<Entry> entries, const QSet<QString> &filter);

// "1023B", "1KB", "1.0MB", "1.00GB".
QString fmtBytes(qint64 n);
// The row's size: kilobytes below 1024, else megabytes with one decimal;
// empty when unreadable.
QString sizeLabel(qint64 bytes);
// A search result's folder relative to the searched folder; empty directly in it.
QString relativeFolder(const QString &entryPath, const QString &current);

struct StatusInput {
  bool searchShown = false; // search mode with results
  QString query;
  int dirs = 0;
  int files = 0;
  bool capped = false; // search mode on and the last search capped
  int selected = -1;   // -1 outside selection mode
  int clipboard = 0;
};
QString statusLine(const StatusInput &in);

// The folder going up enters, or none for the drive list: parents climb to
// "/", "/" goes to the drive list.
std::optional<QString> upTarget(const QString &path);

// Earlier folders, newest last; none stands for the drive list.
class History {
public:
  static constexpr int kLimit = 60;
  void push(const std::optional<QString> &where, bool limited = true);
  std::optional<std::optional<QString>> pop();
  bool isEmpty() const { return items_.isEmpty(); }
  int size() const { return int(items_.size()); }
  const QList<std::optional<QString>> &items() const { return items_; }

private:
  QList<std::optional<QString>> items_;
};

// Settings map "explorer".
struct Settings {
  std::optional<QString> path;
  QStringList favs;
  std::optional<QString> home;
  QString sort = QStringLiteral("name");
  QSet<QString> filter;

  // Values of a wrong type read as their defaults.
  static Settings fromJson(const QJsonObject &o);
  QJsonObject toJson() const;
};

// The proposed archive name for the selected paths (first path's name, its
// extension cut for a file, "{name} 외 {n}" for several).
QString zipProposal(const QStringList &paths, bool firstIsDir);
// A file an archive book is read from (any letter case): it can be unpacked.
bool isArchivePath(const QString &path);

// The canonical form of a path (links resolved), empty when it does not exist.
QString canonicalPath(const QString &path);
// Pasting source into folder would put it into itself: the canonical folder
// is the canonical source or lies below it, with a "/" boundary.
bool pastesIntoItself(const QString &source, const QString &folder);

} // namespace parvel::explorer

// A listing holds tens of thousands of entries: its lists grow by moving
// the bytes, as every member may be.
Q_DECLARE_TYPEINFO(parvel::explorer::Entry, Q_RELOCATABLE_TYPE);
