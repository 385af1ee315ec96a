#pragma once
// The bookmarks and highlights of one book as the readers write them: the
// text reader's bookmark button and highlight editor, the annotations panel
// and the image viewer's page bookmarks. Every change records its change key
// through the store and asks for a push; a screen only says what changed.

#include "application/reader/reading_place.h"
#include "domain/models/bookmark.h"
#include "domain/models/highlight.h"

#include <QList>
#include <QString>

namespace parvel {

class BookAnnotations {
public:
  BookAnnotations(PlaceServices services, QString bookHash);
  BookAnnotations(ProviderContainer &providers, QString bookHash);

  const QString &bookHash() const { return hash_; }
  // The book's live bookmarks and highlights.
  QList<Bookmark> bookmarks() const;
  QList<Highlight> highlights() const;

  // A bookmark added or edited, a bookmark or a highlight deleted (softly, so
  // that the deletion reaches the server). A change the disk refused is kept
  // and written with the next write, and the store's handler says so: true
  // when it was stored now, and only then is a push asked for.
  bool putBookmark(const Bookmark &bookmark);
  bool deleteBookmark(const QString &id);
  bool deleteHighlight(const QString &id);

  // Written at once; these throw when the store refuses them (the highlight
  // editor then stays open, the viewer's command fails).
  void putHighlight(const Highlight &highlight);
  void deleteBookmarkNow(const QString &id);

private:
  PlaceServices services_;
  QString hash_;
};

} // namespace parvel
