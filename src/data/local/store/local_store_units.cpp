// LocalStore: the units of a book's folder, its neighbours and the manual
// unit orders.
#include "data/local/store/local_store.h"

#include "core/util/natural_order.h"
#include "core/util/path_policy.h"
#include "core/util/paths.h"
#include "data/local/files/library_scanner.h"
#include "data/local/store/sqlite_db.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

#include <algorithm>
#include <string>
#include <utility>

namespace parvel {

namespace {

// One settings entry holds the manual orders of all folders, as an object keyed by the folder's
// path key.
const QString kOrderSettings = QStringLiteral("seriesOrder");

// Which units a book of this name has: the kinds of its sibling files, and
// whether folders of images count too. None for a name that has no units.
struct UnitKinds {
  QList<EntryKind> kinds;
  bool folders = false;
};

// Text and EPUB files are units of one another, while archives stand beside other archives and
// image folders. For a book "01.zip", "02.epub" is therefore not a neighbour.
std::optional<UnitKinds> unitKindsFor(QStringView name) {
  switch (kindForFileName(name)) {
  case EntryKind::Txt:
  case EntryKind::Epub:
    return UnitKinds{{EntryKind::Txt, EntryKind::Epub}, false};
  case EntryKind::Archive:
    return UnitKinds{{EntryKind::Archive}, true};
  default:
    return std::nullopt;
  }
}

void sortByEpisode(QStringList &names) {
  // Stable: the episode order need not be transitive across names with and
  // without numbers, and a stable merge stays sound then.
  std::stable_sort(names.begin(), names.end(),
                   [](const QString &a, const QString &b) { return episodeCompare(a, b) < 0; });
}

// The first position whose item equals `wanted` exactly, else the first equal
// to it ignoring case (a name typed or stored in other case still opens).
template <class List, class Key> qint64 indexOf(const List &items, const QString &wanted, Key key) {
  // The whole list is tried for an exact match before case is ignored. With "a.zip" and "A.zip"
  // side by side, a search for "A.zip" gives 1; a single pass ignoring case would stop at 0.
  for (qsizetype i = 0; i < items.size(); ++i)
    if (const std::optional<QString> k = key(items[i]); k && *k == wanted)
      return i;
  for (qsizetype i = 0; i < items.size(); ++i)
    if (const std::optional<QString> k = key(items[i]); k && k->compare(wanted, Qt::CaseInsensitive) == 0)
      return i;
  return FolderUnits::kUnitNotFound;
}

} // namespace

// Units come from one of three places: the disk for a book that is itself a folder, the scan index
// for a file in a library root, and the disk again for a file that lies only in a series folder. A
// path that fits none of these gives no units.
FolderUnits LocalStore::folderUnits(const QString &bookPath) {
  const QString path = path_policy::withoutTrailingSlash(bookPath).toString();
  const QList<LibraryRoot> roots = libraryRoots();

  if (QFileInfo(path).isDir()) { // an image-folder book: its units come from the disk
    // A folder on disk is listed only when it belongs to a library root or a linked series; for
    // any other the parent folder is not read.
    const bool inRoot = std::any_of(roots.cbegin(), roots.cend(), [&](const LibraryRoot &r) {
      return path_policy::isInside(r.path, path);
    });
    if (!inRoot && !seriesContainingPath(path))
      return {};
    // At 0 or below the parent would be "/" or there would be none, and path.left(slash) would be
    // empty.
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
      return {};
    // The same kinds as unitKindsFor gives an archive, written out because a folder's name has no
    // file kind to derive them from.
    return unitsFromDirListing(path.left(slash), path.sliced(slash + 1), {EntryKind::Archive}, true);
  }

  // The first root that holds the path decides. Each way through the rest of the loop returns, so
  // with nested roots the one with the lower id is used.
  for (const LibraryRoot &root : roots) {
    if (!path_policy::isInside(root.path, path))
      continue;
    const QString rootPath = path_policy::withoutTrailingSlash(root.path).toString();
    // With root "/books" and path "/books/Saga/01.zip" this cuts 7 characters and leaves
    // "Saga/01.zip". A root that is "/" already ends in the slash, so nothing is added for it.
    const QString rel = path.sliced(rootPath.endsWith(u'/') ? rootPath.size() : rootPath.size() + 1);
    const qsizetype slash = rel.lastIndexOf(u'/');
    const QString parent = slash < 0 ? QString() : rel.left(slash);
    // For a file directly in the root slash is -1, and sliced(0) gives the whole relative path as
    // the name.
    const QString name = rel.sliced(slash + 1);
    const std::optional<UnitKinds> kinds = unitKindsFor(name);
    if (!kinds)
      return {};

    struct Candidate {
      QString relPath;
      bool isDir = false;
    };
    // Sorting works on bare names, so this map leads back from a name to its entry. Names within
    // one folder are distinct, which makes them usable as keys.
    QHash<QString, Candidate> byName;
    QStringList names;
    {
      // Only the number of placeholders varies; the kinds themselves are bound as values.
      QString sql = QStringLiteral("SELECT rel_path, name FROM scan_entries WHERE root_id=? AND "
                                   "parent_rel=? AND is_dir=0 AND kind IN (");
      for (qsizetype i = 0; i < kinds->kinds.size(); ++i)
        sql += i ? QStringLiteral(",?") : QStringLiteral("?");
      sql += u')';
      const std::string utf8 = sql.toStdString();
      SqlStatement st = db().prepare(utf8);
      // Parameters count from 1: the root is 1, the parent 2, and the kinds start at 3, so two
      // kinds take 3 and 4.
      st.bind(1, root.id).bind(2, parent);
      for (qsizetype i = 0; i < kinds->kinds.size(); ++i)
        st.bind(int(i) + 3, entryKindName(kinds->kinds[i]));
      while (st.next()) {
        names.append(st.text(1));
        byName.insert(st.text(1), Candidate{st.text(0), false});
      }
    }
    if (kinds->folders) {                         // folders beside an archive that directly hold an image
      QList<std::pair<QString, QString>> folders; // relative path, name
      {
        SqlStatement st = db().prepare(
            "SELECT rel_path, name FROM scan_entries WHERE root_id=? AND parent_rel=? AND is_dir=1");
        st.bindAll({root.id, parent});
        while (st.next())
          folders.append({st.text(0), st.text(1)});
      }
      // One statement is prepared and bound anew for each folder. A single row is enough, as only
      // the presence of an image matters; images in deeper subfolders do not count.
      SqlStatement probe = db().prepare("SELECT 1 FROM scan_entries WHERE root_id=? AND parent_rel=? AND "
                                        "is_dir=0 AND kind='image' LIMIT 1");
      for (const auto &[folderRel, folderName] : std::as_const(folders)) {
        probe.bindAll({root.id, folderRel});
        if (probe.next()) {
          names.append(folderName);
          byName.insert(folderName, Candidate{folderRel, true});
        }
      }
    }

    sortByEpisode(names);
    // Has to give the same path key that saveSeriesOrder used for this folder, or the saved order
    // is not found.
    const QString folder = parent.isEmpty() ? rootPath : paths::join(rootPath, parent);
    if (const QStringList saved = seriesOrder(folder); !saved.isEmpty())
      names = applyManualOrder(names, saved);

    FolderUnits out;
    out.units.reserve(names.size());
    for (const QString &n : std::as_const(names)) {
      const Candidate &c = byName[n];
      FolderNeighbor unit;
      unit.path = paths::join(rootPath, c.relPath);
      unit.name = n;
      // Only files carry a root id and a relative path. The search for the book below passes over
      // units without a root id, so a folder cannot be taken for the file being opened.
      if (!c.isDir) {
        unit.rootId = root.id;
        unit.relPath = c.relPath;
      }
      out.units.append(unit);
    }
    out.index = indexOf(out.units, rel, [](const FolderNeighbor &u) {
      return u.rootId >= 0 ? std::optional<QString>(u.relPath) : std::nullopt;
    });
    // The book may be newer than the last scan. Without a position the list is of no use for
    // moving on, so no units are returned at all.
    if (out.index < 0)
      return {{}, FolderUnits::kUnitNotFound};
    return out;
  }

  // Reached only by a file outside all library roots, for which there is no scan index to ask.
  if (seriesContainingPath(path)) {
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash <= 0)
      return {};
    const QString name = path.sliced(slash + 1);
    const std::optional<UnitKinds> kinds = unitKindsFor(name);
    if (!kinds)
      return {};
    return unitsFromDirListing(path.left(slash), name, kinds->kinds, kinds->folders);
  }
  return {};
}

// Gives the same result as the index branch of folderUnits, but from the folder as it is on disk
// now. folderUnits has already checked that the path may be listed.
FolderUnits LocalStore::unitsFromDirListing(const QString &folder, const QString &bookName,
                                            const QList<EntryKind> &kinds, bool foldersAllowed) {
  // None means that the folder could not be listed, which is answered like a book without units.
  const auto entries = listFolder(folder, Links::Follow);
  if (!entries)
    return {};
  QStringList names;
  for (const FolderListEntry &e : *entries) {
    // folderHasImage reads another folder from the disk, so it comes last and runs only for
    // folders that may count as units.
    if (e.isFile && kinds.contains(kindForFileName(e.name)))
      names.append(e.name);
    else if (e.isDir && foldersAllowed && folderHasImage(paths::join(folder, e.name), Links::Follow))
      names.append(e.name);
  }
  sortByEpisode(names);
  names = applyManualOrder(names, seriesOrder(folder));

  FolderUnits out;
  out.index = indexOf(names, bookName, [](const QString &n) { return std::optional<QString>(n); });
  if (out.index < 0)
    return {{}, FolderUnits::kUnitNotFound};
  out.units.reserve(names.size());
  // The root id of -1 marks a unit that is not in the scan index; putFileMapping ignores such ids.
  for (const QString &n : std::as_const(names))
    out.units.append(FolderNeighbor{paths::join(folder, n), n, -1, QString(), std::nullopt});
  return out;
}

// With three units and the book at index 0, prev stays empty and next is the unit at 1. A book
// that was not found has neither.
FolderNeighbors LocalStore::folderNeighbors(const QString &bookPath) {
  const FolderUnits u = folderUnits(bookPath);
  FolderNeighbors out;
  if (u.index < 0)
    return out;
  if (u.index > 0)
    out.prev = u.units[u.index - 1];
  if (u.index + 1 < u.units.size())
    out.next = u.units[u.index + 1];
  return out;
}

// An empty list means that no manual order is saved, and the episode order then stands.
QStringList LocalStore::seriesOrder(const QString &folder) {
  const std::optional<QJsonObject> orders = readSettings(kOrderSettings);
  if (!orders)
    return {};
  const QJsonValue v = orders->value(path_policy::pathKey(folder));
  if (!v.isArray())
    return {};
  QStringList out;
  // An entry that is not text is converted, so a number 12 in the settings still matches a unit
  // named "12".
  for (const QJsonValue item : v.toArray())
    out.append(item.isString() ? item.toString() : item.toVariant().toString());
  return out;
}

void LocalStore::saveSeriesOrder(const QString &folder, const QStringList &names) {
  // The whole object is read, changed for one folder and written back. Starting from an empty one
  // would lose the orders of all other folders.
  QJsonObject orders = readSettings(kOrderSettings).value_or(QJsonObject());
  const QString key = path_policy::pathKey(folder);
  // An empty list removes the entry, which puts the folder back to the episode order.
  if (names.isEmpty())
    orders.remove(key);
  else
    orders.insert(key, QJsonArray::fromStringList(names));
  saveSettings(kOrderSettings, orders);
}

} // namespace parvel
