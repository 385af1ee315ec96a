#pragma once
// An EPUB unpacked for its own page layout.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// One entry of the web view's table of contents.
struct EpubTocEntry {
  QString label;
  std::optional<QString> fragment; // after the first "#", as written
  int spine = -1;                  // index into spineFiles, -1 outside the spine
  bool operator==(const EpubTocEntry &) const = default;
};

// An EPUB unpacked for the web view.
struct ExtractedEpub {
  QStringList spineFiles; // absolute paths, spine order
  QList<EpubTocEntry> toc;
  QString folder;           // the book's folder; nothing outside it is shown
  QStringList files;        // every unpacked file, relative to the folder, as named in the archive
  bool rightToLeft = false; // the spine's pages progress right to left
  // Per spine file (missing: false): a pre-paginated page, laid out at a
  // size of its own and shown whole rather than reflowed.
  QList<bool> fixedLayout;
};

} // namespace parvel
