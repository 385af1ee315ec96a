/*
 * Builds a folder list from page names by comparing each page's folder with the previous one's,
 * and finds the entry a page belongs to.
 */
#include "application/viewer/dir_chapters.h"

#include "core/i18n/tr.h"
#include "data/local/formats/images/image_page_source.h"

#include <QStringList>

namespace parvel {

namespace {

QString folderOf(const QString &name) {
  const qsizetype slash = name.lastIndexOf(u'/');
  return slash < 0 ? QString() : name.left(slash);
}

template <class NameAt> QList<DirChapter> chaptersOf(int count, NameAt nameAt) {
  QList<DirChapter> out;
  QString previous;
  for (int i = 0; i < count; ++i) {
    const QString folder = folderOf(nameAt(i));
    // previous starts out empty, like the folder of a top-level page; without i > 0 a top-level
    // first page would get no entry.
    if (i > 0 && folder == previous)
      continue;
    out.append({folder.isEmpty() ? tr(QStringLiteral("(최상위)")) : folder, i});
    previous = folder;
  }
  if (out.size() < 2)
    out.clear();
  return out;
}

} // namespace

QList<DirChapter> dirChaptersOf(const ImagePageSource &source) {
  return chaptersOf(source.count(), [&](int i) { return source.nameOf(i); });
}

QList<DirChapter> dirChaptersOfNames(const QStringList &names) {
  return chaptersOf(int(names.size()), [&](int i) { return names[i]; });
}

int selectedDirChapter(const QList<DirChapter> &chapters, int page) {
  int selected = 0;
  // Entries ascend by firstPage, so the last match wins: starts 0, 12, 30 and page 15 give 12.
  for (const DirChapter &c : chapters)
    if (c.firstPage <= page)
      selected = c.firstPage;
  return selected;
}

} // namespace parvel
