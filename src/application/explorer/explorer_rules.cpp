/*
 * Decides what an explorer tab shows and in which order, as functions over entries and path
 * strings. A folder's entries go through arrange, which drops what listable refuses, has
 * arrangedOrder sort positions rather than entries, and then moves the entries into that order;
 * search results take the shorter way through arrangeSearch. Other functions turn sizes, counts
 * and paths into text, keep the history and convert the settings to and from JSON. canonicalPath
 * asks the file system, and pastesIntoItself rests on its answer.
 */
#include "application/explorer/explorer_rules.h"

#include "core/i18n/tr.h"
#include "core/util/native_names.h"
#include "core/util/natural_order.h"
#include "domain/formats/book_formats.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace parvel::explorer {

// The ending is lower-cased before the lookup, so "A.PDF" is asked as ".pdf"; "a.tar.gz" is asked
// as ".gz" alone.
QString classOf(const QString &name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot < 0)
    return QStringLiteral("other");
  switch (fileClassOfEnding(name.mid(dot).toLower())) {
  case FileClass::txt:
    return QStringLiteral("txt");
  case FileClass::pdf:
    return QStringLiteral("pdf");
  case FileClass::epub:
    return QStringLiteral("epub");
  case FileClass::zip:
    return QStringLiteral("zip");
  case FileClass::image:
    return QStringLiteral("image");
  case FileClass::other:
    break;
  }
  return QStringLiteral("other");
}

// Trailing slashes are stepped over first: for "/a/b//" end stops at 4, the slash before it is at
// 2, and one character, "b", is taken. Without a slash the index is -1, so the text starts at 0.
QString nameOf(const QString &path) {
  qsizetype end = path.size();
  while (end > 0 && path[end - 1] == u'/')
    --end;
  if (end == 0)
    return path.isEmpty() ? QString() : QStringLiteral("/");
  const qsizetype slash = path.lastIndexOf(u'/', end - 1);
  return path.mid(slash + 1, end - slash - 1);
}

bool isHiddenName(const QString &name) {
  // On this platform a name is hidden by its leading dot; "$" names and the
  // system files of other platforms are ordinary entries here.
  return name.startsWith(u'.');
}

namespace {

bool byName(const Entry &a, const Entry &b) {
  return naturalCompare(a.name, b.name) < 0;
}

// An entry without a time counts as 0, which places it after every later time in the newest-first
// order.
qint64 micros(const Entry &e) {
  return e.modified ? e.modified->micros() : 0;
}

// Moves each kept entry into one of the two lists and drops the other files. Unlike listable, it
// does not test for hidden names.
void split(QList<Entry> &&entries, const QSet<QString> &filter, QList<Entry> &dirs, QList<Entry> &files) {
  for (Entry &e : entries) {
    if (e.isDir)
      dirs.append(std::move(e));
    else if (filter.isEmpty() || filter.contains(classOf(e.name)))
      files.append(std::move(e));
  }
}

} // namespace

bool listable(const Entry &e, const QSet<QString> &filter) {
  if (isHiddenName(e.name))
    return false;
  return e.isDir || filter.isEmpty() || filter.contains(classOf(e.name));
}

namespace {

// Entries sorted by name through keys built once per name (one buffer for
// all), so a comparison is a byte compare instead of a walk over two names.
class NameKeys {
public:
  // Keeps a reference to the entries, so they must outlive this object and stay unchanged. Only
  // the positions in `which` get a key; the others keep an empty span and must not be compared.
  NameKeys(const QList<Entry> &entries, const QList<int> &which) : entries_(entries) {
    keys_.resize(entries.size());
    qsizetype bytes = 0;
    for (int i : which)
      bytes += entries[i].name.size() * 2 + 8;
    buffer_.reserve(bytes);
    for (int i : which) {
      const qsizetype at = buffer_.size();
      appendNaturalSortKey(entries[i].name, buffer_);
      // An offset is stored, not a pointer, so it stays right if the buffer moves while growing.
      keys_[i] = {at, buffer_.size() - at};
    }
  }
  int compare(int a, int b) const {
    const int r = compareNaturalSortKeys(key(a), key(b));
    // Names with equal keys still get a fixed order from the plain comparison.
    return r != 0 ? r : entries_[a].name.compare(entries_[b].name, Qt::CaseSensitive);
  }
  bool less(int a, int b) const { return compare(a, b) < 0; }
  // The key's first eight bytes, big-endian, zeros after a shorter key: two
  // names whose prefixes differ are in the order of their prefixes.
  quint64 prefix(int i) const {
    // A key of the two bytes 0x61 0x62 gives 0x6162000000000000.
    const QByteArrayView k = key(i);
    quint64 v = 0;
    for (qsizetype j = 0; j < 8; ++j)
      v = (v << 8) | (j < k.size() ? quint8(k[j]) : 0);
    return v;
  }
  // Sorts positions by name, most comparisons on the prefixes held beside
  // them rather than through the keys.
  void sort(QList<int> &which) const {
    std::vector<std::pair<quint64, int>> items;
    items.reserve(size_t(which.size()));
    for (int i : which)
      items.emplace_back(prefix(i), i);
    std::sort(items.begin(), items.end(), [this](const auto &a, const auto &b) {
      // Equal prefixes do not prove equal names, so those pairs go on to the full keys.
      return a.first != b.first ? a.first < b.first : less(a.second, b.second);
    });
    for (qsizetype k = 0; k < which.size(); ++k)
      which[k] = items[size_t(k)].second;
  }

private:
  struct Span {
    qsizetype at = 0, size = 0;
  };
  QByteArrayView key(int i) const { return QByteArrayView(buffer_.constData() + keys_[i].at, keys_[i].size); }

  const QList<Entry> &entries_;
  QByteArray buffer_;
  std::vector<Span> keys_;
};

} // namespace

// Expects entries already filtered, as it returns every position once. An unknown sort key orders
// files by name.
QList<int> arrangedOrder(const QList<Entry> &entries, const QString &sort) {
  QList<int> dirs, files;
  for (int i = 0; i < int(entries.size()); ++i)
    (entries[i].isDir ? dirs : files).append(i);
  // Sorting by size or date never compares file names, so keys are then built for folders only.
  const bool filesByName = sort == u"type" || (sort != u"size" && sort != u"date");
  QList<int> named = dirs;
  if (filesByName)
    named.append(files);
  const NameKeys keys(entries, named);
  const auto nameLess = [&keys](int a, int b) { return keys.less(a, b); };
  keys.sort(dirs);
  if (sort == u"type") {
    // The class of each file once, not per comparison.
    QList<QString> classes(entries.size());
    for (int i : files)
      classes[i] = classOf(entries[i].name);
    // Classes are compared as text, so epub comes before image, other, pdf, txt and zip; names
    // decide within a class.
    std::sort(files.begin(), files.end(), [&](int a, int b) {
      if (classes[a] != classes[b])
        return classes[a] < classes[b];
      return nameLess(a, b);
    });
  } else if (sort == u"size") {
    // Largest first. An unreadable size of -1 ranks with 0, and the stable sort leaves equal sizes
    // in the order they came in.
    std::stable_sort(files.begin(), files.end(), [&](int a, int b) {
      return std::max<qint64>(entries[a].size, 0) > std::max<qint64>(entries[b].size, 0);
    });
  } else if (sort == u"date") {
    std::stable_sort(files.begin(), files.end(),
                     [&](int a, int b) { return micros(entries[a]) > micros(entries[b]); });
  } else {
    keys.sort(files);
  }
  dirs.append(files);
  return dirs;
}

QList<Entry> arrange(QList<Entry> entries, const QString &sort, const QSet<QString> &filter) {
  // Must come before the ordering, whose positions refer to the shortened list.
  entries.removeIf([&](const Entry &e) { return !listable(e, filter); });
  const QList<int> order = arrangedOrder(entries, sort);
  QList<Entry> out;
  out.reserve(order.size());
  // Each position occurs once in the order, so no entry is moved from twice.
  for (int i : order)
    out.append(std::move(entries[i]));
  return out;
}

QList<Entry> arrangeSearch(QList<Entry> entries, const QSet<QString> &filter) {
  QList<Entry> dirs, files;
  split(std::move(entries), filter, dirs, files);
  std::sort(dirs.begin(), dirs.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  dirs.append(std::move(files));
  return dirs;
}

// The unit is chosen before rounding: 1536 bytes give "2KB", and 1048575 bytes give "1024KB"
// rather than "1.0MB".
QString fmtBytes(qint64 n) {
  if (n < 1024)
    return QString::number(n) + QStringLiteral("B");
  const double k = double(n) / 1024;
  if (k < 1024)
    return QString::number(k, 'f', 0) + QStringLiteral("KB");
  const double m = k / 1024;
  if (m < 1024)
    return QString::number(m, 'f', 1) + QStringLiteral("MB");
  return QString::number(m / 1024, 'f', 2) + QStringLiteral("GB");
}

// Has no byte or gigabyte step: 500 bytes read "0KB" and 1.5 GB reads "1536.0MB".
QString sizeLabel(qint64 bytes) {
  if (bytes < 0)
    return {};
  const double k = double(bytes) / 1024;
  if (k < 1024)
    return QString::number(k, 'f', 0) + QStringLiteral("KB");
  return QString::number(k / 1024, 'f', 1) + QStringLiteral("MB");
}

// For "/a/b/c.txt" searched from "/a" the parent is "/a/b" and the result "b". A parent outside
// the searched folder is returned whole.
QString relativeFolder(const QString &entryPath, const QString &current) {
  const qsizetype slash = entryPath.lastIndexOf(u'/');
  const QString parent = slash <= 0 ? QStringLiteral("/") : entryPath.left(slash);
  QString base = current;
  while (base.size() > 1 && base.endsWith(u'/'))
    base.chop(1);
  if (parent == base)
    return {};
  // The closing slash keeps "/ab" from counting as lying below "/a"; the root already ends in one.
  const QString prefix = base == u"/" ? base : base + u'/';
  return parent.startsWith(prefix) ? parent.mid(prefix.size()) : parent;
}

QString statusLine(const StatusInput &in) {
  QString s;
  if (in.searchShown)
    s += trf(QStringLiteral("검색 \"{query}\" — "), {{QStringLiteral("query"), in.query}});
  s += trf(QStringLiteral("폴더 {dirs} · 파일 {files}"),
           {{QStringLiteral("dirs"), in.dirs}, {QStringLiteral("files"), in.files}});
  if (in.capped)
    s += tr(QStringLiteral(" (상한 도달 — 더 구체적으로)"));
  // Zero selected is still shown, since only a negative count means no selection mode, while an
  // empty clipboard is left out.
  if (in.selected >= 0)
    s += trf(QStringLiteral(" · {n}개 선택"), {{QStringLiteral("n"), in.selected}});
  if (in.clipboard > 0)
    s += trf(QStringLiteral(" · 클립보드 {n}개"), {{QStringLiteral("n"), in.clipboard}});
  return s;
}

// "/home/" loses its slash and goes up to "/"; from there, or from an empty path, the answer is
// none.
std::optional<QString> upTarget(const QString &path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/'))
    p.chop(1);
  if (p == u"/" || p.isEmpty())
    return std::nullopt;
  const qsizetype slash = p.lastIndexOf(u'/');
  if (slash <= 0)
    return QStringLiteral("/");
  return p.left(slash);
}

void History::push(const std::optional<QString> &where, bool limited) {
  items_.append(where);
  // An unlimited push may leave more than kLimit items, so the next limited one may have to remove
  // several, oldest first.
  if (limited)
    while (items_.size() > kLimit)
      items_.removeFirst();
}

// The outer optional is empty when there is no history; a filled outer one holding an empty inner
// one means the drive list.
std::optional<std::optional<QString>> History::pop() {
  if (items_.isEmpty())
    return std::nullopt;
  return items_.takeLast();
}

namespace {

// An empty string counts as not set, like a missing value.
std::optional<QString> textOrNone(const QJsonValue &v) {
  if (v.isString() && !v.toString().isEmpty())
    return v.toString();
  return std::nullopt;
}

QStringList strings(const QJsonValue &v) {
  QStringList out;
  if (!v.isArray())
    return out;
  for (const QJsonValue &x : v.toArray())
    if (x.isString())
      out << x.toString();
  return out;
}

QJsonValue noneOr(const std::optional<QString> &v) {
  return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

} // namespace

// The sort key and filter classes are taken unchecked; arrangedOrder treats an unknown key as by
// name.
Settings Settings::fromJson(const QJsonObject &o) {
  Settings s;
  s.path = textOrNone(o.value(QStringLiteral("path")));
  s.favs = strings(o.value(QStringLiteral("favs")));
  s.home = textOrNone(o.value(QStringLiteral("home")));
  const QString sort = o.value(QStringLiteral("sort")).toString();
  if (!sort.isEmpty())
    s.sort = sort;
  for (const QString &c : strings(o.value(QStringLiteral("filter"))))
    s.filter.insert(c);
  return s;
}

QJsonObject Settings::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("path"), noneOr(path));
  o.insert(QStringLiteral("favs"), QJsonArray::fromStringList(favs));
  o.insert(QStringLiteral("home"), noneOr(home));
  o.insert(QStringLiteral("sort"), sort);
  QStringList f;
  // Walking the fixed class list gives a stable order, which a QSet does not, and leaves unknown
  // classes unsaved.
  for (const QString &c : filterClasses())
    if (filter.contains(c))
      f << c;
  o.insert(QStringLiteral("filter"), QJsonArray::fromStringList(f));
  return o;
}

QString zipProposal(const QStringList &paths, bool firstIsDir) {
  if (paths.isEmpty())
    return {};
  QString name = nameOf(paths.first());
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot at position 0 is no extension, so ".profile" stays whole, while "a.tar.gz" becomes
  // "a.tar".
  if (dot > 0 && !firstIsDir)
    name.truncate(dot);
  if (paths.size() > 1)
    return trf(QStringLiteral("{name} 외 {n}"),
               {{QStringLiteral("name"), name}, {QStringLiteral("n"), int(paths.size() - 1)}});
  return name;
}

bool isArchivePath(const QString &path) {
  return bookFormat(bookKindOfFileName(path)).loader == BookLoader::imageArchive;
}

QString canonicalPath(const QString &path) {
  const QByteArray native = nativePath(path);
  // Given a null buffer, realpath allocates the result, which must be released with free. Any
  // failure, not just a missing path, yields the empty string.
  char *r = ::realpath(native.constData(), nullptr);
  if (!r)
    return {};
  const QString s = fromNativePath(QByteArray(r));
  std::free(r);
  return s;
}

// Resolving both sides first catches a folder reached through a link. If either cannot be resolved
// the answer is false.
bool pastesIntoItself(const QString &source, const QString &folder) {
  const QString src = canonicalPath(source);
  const QString dst = canonicalPath(folder);
  if (src.isEmpty() || dst.isEmpty())
    return false;
  // The root needs its own case: adding a slash would give "//", which no canonical folder starts
  // with.
  if (src == u"/")
    return true;
  return dst == src || dst.startsWith(src + u'/');
}

} // namespace parvel::explorer
