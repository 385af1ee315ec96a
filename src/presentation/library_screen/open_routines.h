#pragma once
// What a person sees of opening a book: the spinner, the binary confirmation,
// the encoding sheet, the snack-bar lines and the pushed screen. The open
// itself (kinds, loaders, records, the continue chain) is the application's
// openPathAndRead; this adapts it to a calling view.

#include "application/library/open_book.h"
#include "application/library/open_library.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace parvel {

class Navigator;
class ProviderContainer;

// OpenScreens over a calling view: gone with the view, messages as snack
// bars in its window, screens pushed on its navigator.
class WidgetOpenScreens : public OpenScreens {
public:
  WidgetOpenScreens(QWidget *context, ProviderContainer &ref) : context_(context), ref_(ref) {}

  bool present() const override { return !context_.isNull(); }
  std::unique_ptr<Busy> showBusy() override;
  void prepareScreen(BookScreen screen) override;
  QCoro::Task<bool> confirmBinary(QString title) override;
  QCoro::Task<std::optional<QString>> chooseEncoding(Book record, OpenedText text) override;
  void showMessage(const QString &line) override;
  void clearMessages() override;
  QCoro::Task<std::optional<FolderNeighbor>> pushScreen(BookScreenRequest request) override;
  QCoro::Task<std::optional<QString>> pushWebView(BookScreenRequest request) override;
  QCoro::Task<bool> confirmAction(QString title, QString text, QString action) override;
  QCoro::Task<std::optional<QString>> choose(OpenChoice choice) override;
  WindowMetrics windowMetrics() const override;
  QCoro::Task<std::optional<QString>> runOcr(OcrSource source) override;

private:
  QPointer<QWidget> context_;
  ProviderContainer &ref_;
  // Set while the reader's fonts are still to be prepared; cleared once a screen is pushed.
  std::shared_ptr<bool> readerFontsWanted_;
};

// The application's open of a path, with `context` as the calling view: the
// open stops silently once it is gone.
QCoro::Task<> openPathAndRead(QWidget *context, ProviderContainer &ref, QString path,
                              OpenOptions options = {});

// The EPUB web view of a book over `context` (the reader's "원본" command);
// `shown` receives the unpacked book it showed.
QCoro::Task<std::optional<QString>> openEpubWebView(QWidget *context, ProviderContainer &ref, QString path,
                                                    Book book, ExtractedEpub *shown = nullptr);
// The library list's opens with `context` as the calling view.
QCoro::Task<> openBookFromLibrary(QWidget *context, ProviderContainer &ref, Book book);
QCoro::Task<> openSeries(QWidget *context, ProviderContainer &ref, SeriesInfo series,
                         std::function<void()> onChanged = {});
// A PDF as text or as pages, from a screen that shows the other form.
QCoro::Task<> openPdfAndRead(QWidget *context, ProviderContainer &ref, QString path, Book book,
                             OpenOptions options = {});
QCoro::Task<> openPdfPagesAndView(QWidget *context, ProviderContainer &ref, QString path,
                                  std::optional<Book> book = std::nullopt, bool waitViewerClosed = true);

// The navigator holding the view, or null.
Navigator *navigatorOf(QWidget *view);

} // namespace parvel
