#pragma once
// Opening a path as a book, without widgets: the kind comes from the format
// table, the loader runs in a background job, the record, its chapters, its
// file mapping, a carried-over position and the series pointer are stored,
// and the book's screen is pushed; when that screen closes with a
// neighbouring unit of the same folder, that unit opens next. What a person
// sees of it goes through OpenScreens. open_book.cpp is that pipeline; the
// formats that open in their own way have their steps beside it
// (open_book_epub.cpp, open_book_pdf.cpp, open_book_pages.cpp).

#include "application/ocr/ocr_source.h"
#include "application/reader/reader_load.h"
#include "core/text/text_open.h"
#include "domain/formats/book_formats.h"
#include "domain/models/book.h"
#include "domain/models/extracted_epub.h"
#include "domain/models/folder_units.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace parvel {

class ImagePageSource;
class ProviderContainer;

struct OpenOptions {
  // Where the text reader opens instead of the stored position.
  std::optional<qint64> initialOffset;
  // A PDF's text opens at the start of this page (0-based) when the text has
  // it: the page the page view showed.
  std::optional<int> pdfPage;
  // The file below the library root it was found under; with mapRootId the
  // file mapping is recorded.
  std::optional<QString> mapRelPath;
  std::optional<qint64> mapRootId;
  // The opened screen shows its bars on open.
  bool showChrome = false;
  // True: complete once the opened screen has closed and the next unit (if
  // any) was opened in turn. False: complete right after the push.
  bool waitReaderClosed = true;
};

// The screen of a book, as the format table names it.
struct BookScreenRequest {
  BookScreen screen = BookScreen::textReader;
  Book book;
  // The text reader: the opened text, or none to let it load the file itself.
  std::optional<ReaderText> text;
  // The image viewer's pages (archive, folder or rendered PDF). The viewer
  // owns them from the push on and disposes them when it closes.
  std::shared_ptr<ImagePageSource> pages;
  std::optional<qint64> initialOffset;
  bool showChrome = false;
  std::optional<ExtractedEpub> epub; // epubWeb: the unpacked book
};

// A question with several answers: the answer of the action taken, none
// when the dialog is dismissed or an action without answer is taken.
struct OpenChoice {
  struct Action {
    QString label;
    std::optional<QString> answer;
    bool filled = false; // the emphasised action
  };
  QString title;
  QString text;
  QList<Action> actions; // in this order
};

// The calling window's width in logical pixels and its device pixel ratio.
struct WindowMetrics {
  double logicalWidth = 0;
  double devicePixelRatio = 1;
};

// The open's edge towards the screens: the still-there test, the spinner,
// the questions, the one-line messages and the pushed screen.
class OpenScreens {
public:
  // The spinner; closed when its handle goes.
  class Busy {
  public:
    virtual ~Busy() = default;
  };

  virtual ~OpenScreens() = default;
  // False once the calling view is gone: the open then stops silently.
  virtual bool present() const = 0;
  virtual std::unique_ptr<Busy> showBusy() = 0;
  // The screen a book is about to show in, told as the book starts loading:
  // it may get ready meanwhile.
  virtual void prepareScreen(BookScreen screen) = 0;
  // The file looks binary: open it as text all the same?
  virtual QCoro::Task<bool> confirmBinary(QString title) = 0;
  // The detection was unsure: the encoding chosen, none when dismissed.
  virtual QCoro::Task<std::optional<QString>> chooseEncoding(Book record, OpenedText text) = 0;
  virtual void showMessage(const QString &line) = 0;
  // Removes the lines shown (before a line that must stand alone).
  virtual void clearMessages() = 0;
  // Pushes the screen; completes with its route result once it has closed
  // (at once with none when nothing could be pushed).
  virtual QCoro::Task<std::optional<FolderNeighbor>> pushScreen(BookScreenRequest request) = 0;
  // The EPUB web view (BookScreen::epubWeb); completes with its route result,
  // "text" when the user asked for the text view.
  virtual QCoro::Task<std::optional<QString>> pushWebView(BookScreenRequest request) = 0;
  // A confirmation: "취소" answers no, the filled action yes.
  virtual QCoro::Task<bool> confirmAction(QString title, QString text, QString action) = 0;
  virtual QCoro::Task<std::optional<QString>> choose(OpenChoice choice) = 0;
  virtual WindowMetrics windowMetrics() const = 0;
  // Pushes the recognition run over the source: the path of the text file
  // it wrote when the user chose to open it, none otherwise.
  virtual QCoro::Task<std::optional<QString>> runOcr(OcrSource source) = 0;
};

// The one entry: a folder opens by its probe (images below it: an image
// book; else it becomes the explorer open request), a file by its ending
// (any letter case), text when no ending claims it. Each failure ends in one
// message; a PDF whose file cannot be hashed fails to the caller.
QCoro::Task<> openPathAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                              OpenOptions options = {});

// A path opened as a book of the given kind (a stored record's), as the
// one entry opens the kind it finds.
QCoro::Task<> openPathAs(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, BookKind kind,
                         QString path, OpenOptions options = {});

// After a book's screen closed: the library refreshes, and the neighbouring
// unit it closed with (if any) opens with the bars shown, at its jump offset.
// Nothing once the calling view is gone.
QCoro::Task<> openNextUnit(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref,
                           std::optional<FolderNeighbor> next);

// An EPUB in its own page layout: unpacked once behind the spinner, its mode
// set to "web", the web view pushed; its "text" answer sets the mode back to
// "text". Answers the web view's result, none after a failure (shown as one
// message). `shown`, when given, receives the unpacked book the web view showed.
QCoro::Task<std::optional<QString>> openEpubWebView(std::shared_ptr<OpenScreens> screens,
                                                    ProviderContainer &ref, QString path, Book book,
                                                    ExtractedEpub *shown = nullptr);
// An archive of images in the page screen; the page position carries over
// from an older record of the same path (exactly the same) and kind.
QCoro::Task<> openArchiveAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                 OpenOptions options = {});
// A folder of images likewise; it records no file mapping.
QCoro::Task<> openImageFolderAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref,
                                     QString path, OpenOptions options = {});
// An EPUB as text.
QCoro::Task<> openEpubAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                              OpenOptions options = {});

// A PDF in the way last used for it ("pdfModes"; pages by default). The
// record is the one under the file's hash, else one kept at exactly this
// path. A file that cannot be read ends in the PDF failure line.
QCoro::Task<> openPdfByLastMode(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                OpenOptions options = {});
// A PDF as its text in the reader (its mode becomes "text"); a PDF without
// text offers the scanned-PDF choice: its pages, recognition, or nothing.
QCoro::Task<> openPdfAndRead(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                             Book book, OpenOptions options = {});
// A PDF as rendered pages at the window's width in device pixels (its mode
// becomes "page"). `hash` spares hashing the file again.
QCoro::Task<> openPdfPagesAndView(std::shared_ptr<OpenScreens> screens, ProviderContainer &ref, QString path,
                                  std::optional<Book> book = std::nullopt,
                                  std::optional<QString> hash = std::nullopt, bool waitViewerClosed = true);

} // namespace parvel
