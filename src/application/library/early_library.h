#pragma once
// The library list read on a worker, over a connection of its own, while the
// GUI thread makes the window: first the sort keys of every book, sorted as
// the library order sorts the books, and the records of the first screenful
// only; then, once the start-up gate opens (the first frame is out) or the
// whole list is asked for, every record. The books tab shows the first rows in its first
// frame and takes the whole list when it is there, instead of reading and
// sorting 30,000 records on the GUI thread after that frame.
//
// The order of the first screenful is kept at exit in a small file beside the
// library (its cache folder), with the identity of the database file it was
// read from. The next start reads only those records when the file is still
// exactly that one; any doubt, and the keys are read and sorted as before.
// The order kept is the list this run last sorted, while the store changed
// nothing that order is read from since; else the keys are read and the
// first rows picked out of them again.

#include "application/shell/library_order.h"
#include "domain/models/book.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace parvel {

class LocalStore;

struct LibraryFirstRows {
  QList<Book> books;            // the first rows, in library order
  qsizetype total = 0;          // books in the library
  std::optional<Book> lastRead; // the book whose progress changed last
  bool fromKeptOrder = false;   // in the order kept by the last exit
};

class EarlyLibrary {
public:
  EarlyLibrary() = delete;

  // Starts the read of the library in the database file, in that order.
  // `stamp` is the store's changeStamp() now: a list read while the store
  // wrote nothing is the library's.
  // With `keptOrderFile`, the first rows' order kept there is used when it
  // was kept from this very database file, in that order and length.
  static void start(const QString &databaseFile, LibrarySort sort, int firstRows, qint64 stamp,
                    const QString &keptOrderFile = {});
  // The same over the store's file, with its stamps now: until a list is
  // sorted, an exit keeps the first rows read here while the store has
  // changed nothing their order is read from since.
  static void start(LocalStore &store, LibrarySort sort, int firstRows, const QString &keptOrderFile);
  // Reads the first rows' order over a connection of its own, on the
  // worker, and writes it atomically to `keptOrderFile`. Done with false
  // when the library's files changed during the read or the log holds
  // writes not yet in the file (nothing is kept then, and an older file is
  // removed). Asked at exit, after the store's last write.
  static QFuture<bool> keepFirstRowsOrder(const QString &databaseFile, LibrarySort sort, int firstRows,
                                          const QString &keptOrderFile);
  // The whole library in `sort`'s order, as it was just read from `store`:
  // an exit keeps its first rows while the store has changed nothing the
  // order is read from since.
  static void noteListed(LocalStore &store, LibrarySort sort, const QList<Book> &books);
  // The same, over the store's file: from the list noted last (else the
  // first rows the start read) while it is still the library's, at once;
  // else read as above.
  static QFuture<bool> keepFirstRowsOrder(LocalStore &store, LibrarySort sort, int firstRows,
                                          const QString &keptOrderFile);
  // The whole list is no longer wanted (the process quits): a read of it in
  // progress ends, without a list, and none starts. Its read transaction
  // would hold back the quit's checkpoint (seconds for 300,000 books).
  static void stopReading();
  // The file of the kept order in a store's cache folder.
  static QString keptOrderFileIn(const QString &cacheDir);
  // The first rows, while a read was started and not taken; else invalid.
  static QFuture<LibraryFirstRows> firstRows();
  // Done once the whole list is read (at once when no read runs); starts
  // its read when the gate has not yet.
  static QFuture<void> allRead();
  // The whole list in library order, once, when it was read in that order,
  // has been read whole and the store wrote nothing since the read began
  // (the stamp is the same); else none, and the read is let go.
  static std::optional<QList<Book>> takeAll(LibrarySort sort, qint64 stamp);
  // Whether the first rows are still the library's.
  static bool stillCurrent(qint64 stamp);
};

} // namespace parvel
