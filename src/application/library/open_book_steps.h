#pragma once
// The steps the open of a book is made of, shared by the pipeline
// (open_book.cpp) and the steps of the formats that open in their own way:
// an EPUB's page layout (open_book_epub.cpp), a PDF's two ways
// (open_book_pdf.cpp) and the books of pages (open_book_pages.cpp).

#include "application/library/open_book.h"
#include "data/local/formats/format_backend.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace parvel::open_steps {

using Screens = std::shared_ptr<OpenScreens>;

// The pipeline's own steps.

// The row's one failure line with the error, while the view is there.
void showFailure(const Screens &screens, BookKind kind, const std::exception &e);
// The loaders reach files through Qt's file classes, which cannot name bytes
// that are not UTF-8 (they would open whatever the lossy name reaches): such
// a path is refused in one line, as the explorer refuses it.
bool refusedAsUnreachable(const Screens &screens, const QString &path);
// True (the reason told) when the path names a FIFO, a device or a socket:
// its open would wait for good, and it holds no book.
bool refusedAsSpecial(const Screens &screens, const QString &path);
// After the screen the route belongs to has closed: the unit it closed with
// opens next.
QCoro::Task<> chainAfter(Screens screens, ProviderContainer *ref,
                         QCoro::Task<std::optional<FolderNeighbor>> route);
// The same for the page screen: the neighbour opens without a jump offset
// (the viewer sets none).
QCoro::Task<> imageChainAfter(Screens screens, ProviderContainer *ref,
                              QCoro::Task<std::optional<FolderNeighbor>> route);
// The viewer that opens at the end switches the game pad on: its module
// loads while the book does, not on the GUI thread then.
void preloadGamepad(ProviderContainer &ref);
// The stored record of an opened file at its path (an author it lacks taken
// from the file), or the file's own new record.
Book knownOrNew(const std::optional<Book> &known, const Book &fresh, const QString &path);
// The common tail of the text-like kinds: the record and what its row of the
// format table keeps with it (file mapping, chapters, carry-over, series
// pointer), the push scheduling and the library refresh; then the reader,
// and the continue chain when it closes (awaited, or attached to the route).
QCoro::Task<> storeAndRead(Screens screens, ProviderContainer &ref, Book record, bool isNew, ReaderText text,
                           QString path, OpenOptions o);
// Runs the rest of an open now, or attached to the screen it pushes.
QCoro::Task<> awaitOrAttach(QCoro::Task<> rest, bool wait);
// A book read as text by its backend (a text file, an EPUB, a PDF's text
// goes its own way).
QCoro::Task<> openReading(Screens screens, ProviderContainer &ref, BookKind kind, QString path,
                          OpenOptions o);

// An EPUB's steps.

// An EPUB without extractable text has only its page layout: it is kept
// under the hash of the whole file and shown in the web view.
QCoro::Task<> openEpubWithoutText(Screens screens, ProviderContainer &ref, QString path);
// The web view for a book last read there; its text-view answer goes on to
// the reader with the text already extracted.
QCoro::Task<> openEpubWebFirst(Screens screens, ProviderContainer *ref, QString path, Book known,
                               bool storeFirst, OpenedReading opened, OpenOptions o);
// openEpubWebView, also handing back what the web view was shown. With
// storeFirst the record is stored once the book could be unpacked, so a book
// that opens nowhere leaves none.
QCoro::Task<std::optional<QString>> viewEpubWeb(Screens screens, ProviderContainer &ref, QString path,
                                                Book book, ExtractedEpub *shown, bool storeFirst = false);

// The books of pages.

// The page screen: the one the image books' rows name (a PDF's pages show
// there too).
BookScreen pageScreen();
// An archive or a folder of images: the record under the pages' identity, a
// carried page position for a new one, the file mapping (archives), the
// series pointer; then the page screen over the source, and the chain.
QCoro::Task<> openImageBook(Screens screens, ProviderContainer &ref, BookKind kind, QString path,
                            OpenOptions o);

} // namespace parvel::open_steps
