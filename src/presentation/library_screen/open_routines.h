#pragma once
// What a person sees of opening a book: the spinner, the binary confirmation,
// the encoding sheet, the snack-bar lines and the pushed screen. The open
// itself (kinds, loaders, records, the continue chain) is the application's
// openPathAndRead; this adapts it to a calling view.

#include "application/library/open_book.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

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
  QCoro::Task<bool> confirmBinary(QString title) override;
  QCoro::Task<std::optional<QString>> chooseEncoding(Book record, OpenedText text) override;
  void showMessage(const QString &line) override;
  QCoro::Task<std::optional<FolderNeighbor>> pushScreen(BookScreenRequest request) override;
  QCoro::Task<std::optional<QString>> pushWebView(BookScreenRequest request) override;

private:
  QPointer<QWidget> context_;
  ProviderContainer &ref_;
};

// The application's open of a path, with `context` as the calling view: the
// open stops silently once it is gone.
QCoro::Task<> openPathAndRead(QWidget *context, ProviderContainer &ref, QString path,
                              OpenOptions options = {});

// The EPUB web view of a book over `context` (the reader's "원본" command).
QCoro::Task<std::optional<QString>> openEpubWebView(QWidget *context, ProviderContainer &ref, QString path,
                                                    Book book);

// The navigator holding the view, or null.
Navigator *navigatorOf(QWidget *view);

} // namespace parvel
