#pragma once
// The folder contents of an image book: one entry wherever the folder of a
// page differs from the page before (sub-folders of an image folder,
// directories inside an archive).

#include <QList>
#include <QString>

namespace parvel {

class ImagePageSource;

struct DirChapter {
  QString label; // the folder, or the translated "(최상위)" for top-level pages
  int firstPage = 0;
};

// Every change of folder between consecutive pages starts an entry, so a
// folder whose pages are not consecutive gives several. Fewer than two
// entries give the empty list (the book has no contents to show).
QList<DirChapter> dirChaptersOf(const ImagePageSource &source);
// The same over page names, for callers that hold them already.
QList<DirChapter> dirChaptersOfNames(const QStringList &names);

// The first page of the last entry that starts at or before `page`; 0 when
// none does.
int selectedDirChapter(const QList<DirChapter> &chapters, int page);

} // namespace parvel
