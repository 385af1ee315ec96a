#pragma once
// What the text reader and its panels read from the library and write to it,
// apart from the place and the annotations: the book's load, the reading
// speed, the folder's units with their progress and chapters, the series
// order, and the book stored again in another encoding.

#include "application/reader/reader_load.h"
#include "core/text/text_open.h"
#include "core/util/instant.h"
#include "domain/models/book.h"
#include "domain/models/chapter_entry.h"
#include "domain/models/folder_units.h"
#include "domain/models/reader_text.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvel {

class LocalStore;
class ProviderContainer;

class ReaderLibrary {
public:
  explicit ReaderLibrary(ProviderContainer &providers);

  // The reader's load (see loadReaderText).
  QCoro::Task<ReaderLoadResult> load(Book book, std::optional<ReaderText> preloaded, ReaderOpener opener,
                                     std::function<Instant()> clock = {});

  std::optional<double> recentReadSpeed() const;
  FolderUnits folderUnits(const QString &path) const;
  std::optional<Book> book(const QString &hash) const;

  // A library book of a unit of the folder, and its progress in percent as
  // the library shows it.
  struct UnitBook {
    QString hash;
    double progressPct = 0;
  };
  // The books with a path, by their lower-cased path.
  QHash<QString, UnitBook> booksByLowerPath() const;
  ChapterList bookChapters(const QString &hash) const;

  // Whether the folder's units are in an order the user chose.
  bool hasSeriesOrder(const QString &folder) const;
  // Refused by the disk: kept, told, and written with the next write.
  void saveSeriesOrder(const QString &folder, const QStringList &order);

  // Stores a text decoded again in another encoding as the book, with its
  // position and a push (see storeRedecodedBook).
  Book storeRedecoded(const Book &old, const OpenedText &text, const QString &encoding, double ratio,
                      Instant at);

private:
  ProviderContainer &providers_;
  LocalStore *store_;
};

} // namespace parvel
