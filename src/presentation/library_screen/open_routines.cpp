/*
 * Carries the visible side of opening a book, from spinner and questions to snack bars and pushed
 * pages, on behalf of a calling widget. The free functions that take a widget wrap it in a shared
 * WidgetOpenScreens and await the overload that accepts one. The widget is held weakly, so methods
 * that need it look first and return null, false, nullopt or defaults once it is gone.
 * prepareScreen and pushScreen share a flag that stops early font work when a screen is pushed
 * first.
 */
#include "presentation/library_screen/open_routines.h"

#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "presentation/epub_web/epub_web_screen.h"
#include "presentation/ocr/ocr_run_screen.h"
#include "presentation/reader/encoding_panel.h"
#include "presentation/reader/reader_screen.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/reader/reader_view.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/navigator.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/viewer/image_viewer_screen.h"

#include <QTimer>

namespace parvel {

namespace {

// Counted from the prepareScreen call. A push after 100 ms lowers the flag, so the timer does
// nothing at 250 ms; a push after 400 ms finds the preparation already run.
constexpr int kPrepareDelayMs = 250;

// Shown without waiting, closed through its own handle (never by popping
// whatever is on top: a second launch may have pushed a screen meanwhile).
class SpinnerBusy : public OpenScreens::Busy {
public:
  explicit SpinnerBusy(QWidget *window) : dialog_(window, QString()) {}

private:
  // Held by value, so the dialog goes when the owner of the handle destroys it.
  BusyDialog dialog_;
};

} // namespace

// The caller owns the handle and must accept null, which means the view is gone.
std::unique_ptr<OpenScreens::Busy> WidgetOpenScreens::showBusy() {
  if (!context_)
    return nullptr;
  return std::make_unique<SpinnerBusy>(context_->window());
}

void WidgetOpenScreens::prepareScreen(BookScreen screen) {
  if (screen != BookScreen::textReader || !context_)
    return;
  // Behind the spinner once the start's own work has run, in a turn of its
  // own: a long book is read for a second or more. A book read sooner opens
  // its fonts as its reader is built, and nothing is prepared after it.
  ProviderContainer *ref = &ref_;
  QPointer<QWidget> context = context_;
  // The timer's lambda holds this flag and not the object itself, so it can still read it after
  // this WidgetOpenScreens is destroyed. The settings are read when the timer fires, not when it
  // is set.
  auto wanted = std::make_shared<bool>(true);
  readerFontsWanted_ = wanted;
  QTimer::singleShot(kPrepareDelayMs, context_, [ref, context, wanted] {
    if (context && *wanted)
      ReaderView::prepareFonts(ref->read(readerSettingsProvider).state(), context->window());
  });
}

// A view that is already gone counts as a no.
QCoro::Task<bool> WidgetOpenScreens::confirmBinary(QString title) {
  if (!context_)
    co_return false;
  QCoro::Task<bool> asking = confirm(
      context_->window(), parvel::tr(QStringLiteral("평문 텍스트가 아닌 것 같습니다")),
      trf(QStringLiteral("{title}\n\n이 파일은 이미지·압축·실행 파일 등 이진 데이터로 보입니다. 그래도 "
                         "텍스트로 열까요? (깨진 글자로 표시될 수 있습니다)"),
          {{QStringLiteral("title"), title}}),
      parvel::tr(QStringLiteral("열기")));
  co_return co_await std::move(asking);
}

// Both arguments come by value because the coroutine suspends while the sheet is open, and
// references could outlive what they name.
QCoro::Task<std::optional<QString>> WidgetOpenScreens::chooseEncoding(Book record, OpenedText text) {
  if (!context_)
    co_return std::nullopt;
  auto *panel = new EncodingPanel(ref_, std::move(record), text);
  QCoro::Task<std::optional<QString>> choosing = showReaderSheet<QString>(context_, ref_, panel);
  co_return co_await std::move(choosing);
}

void WidgetOpenScreens::showMessage(const QString &line) {
  if (context_)
    showSnackBar(context_, line);
}

void WidgetOpenScreens::clearMessages() {
  if (context_)
    SnackBarHost::of(context_)->removeAll();
}

QCoro::Task<bool> WidgetOpenScreens::confirmAction(QString title, QString text, QString action) {
  if (!context_)
    co_return false;
  QCoro::Task<bool> asking = confirm(context_->window(), title, text, action);
  co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> WidgetOpenScreens::choose(OpenChoice choice) {
  if (!context_)
    co_return std::nullopt;
  QList<ChoiceButton> buttons;
  for (const OpenChoice::Action &a : choice.actions)
    buttons.append({a.label, a.answer, a.filled});
  // The qualification is needed: inside this method a plain choose would find the member and hide
  // the free function.
  QCoro::Task<std::optional<QString>> asking =
      parvel::choose(context_->window(), choice.title, choice.text, buttons);
  co_return co_await std::move(asking);
}

WindowMetrics WidgetOpenScreens::windowMetrics() const {
  if (!context_)
    return {};
  const QWidget *window = context_->window();
  return {double(window->width()), window->devicePixelRatioF()};
}

// No separate check of the view is needed, since navigatorOf returns null for a null widget.
QCoro::Task<std::optional<QString>> WidgetOpenScreens::runOcr(OcrSource source) {
  Navigator *nav = navigatorOf(context_);
  if (!nav)
    co_return std::nullopt;
  QCoro::Task<std::optional<QString>> running = openOcrRun(*nav, ref_, std::move(source));
  co_return co_await std::move(running);
}

QCoro::Task<std::optional<FolderNeighbor>> WidgetOpenScreens::pushScreen(BookScreenRequest r) {
  // Written through the pointer, because dropping the pointer would leave the timer's copy true.
  // It comes before the early returns, so a push that stops there also cancels the preparation.
  if (readerFontsWanted_)
    *readerFontsWanted_ = false;
  Navigator *nav = navigatorOf(context_);
  if (!nav)
    co_return std::nullopt;
  Page *page = nullptr;
  switch (r.screen) {
  case BookScreen::textReader:
    // Built inside the navigator: a tree given its parent later is styled
    // again, widget by widget, before its first page can paint.
    page =
        new ReaderScreen(ref_, std::move(r.book), std::move(r.text), r.initialOffset, r.showChrome, {}, nav);
    break;
  // The braces keep the locals in their own scope; without them the jump to the next case label
  // would cross their initialisation and not compile.
  case BookScreen::imageViewer: {
    if (!r.pages)
      co_return std::nullopt; // the opener reads the pages; without them nothing can show
    ImageViewerHooks hooks;
    // The hook keeps the container's address instead of this object, so it may run after this
    // object is gone, but the container must outlive the viewer.
    ProviderContainer *ref = &ref_;
    hooks.openPdfText = [ref](QWidget *context, Book book, int page) {
      // Copied out first: the order in which arguments are initialised is not fixed, so the path
      // could otherwise be read from a book already moved away.
      const QString path = book.localPath;
      return openPdfAndRead(context, *ref, path, std::move(book), OpenOptions{.pdfPage = page});
    };
    page = new ImageViewerScreen(ref_, std::move(r.book), std::move(r.pages), r.showChrome, std::move(hooks));
    break;
  }
  // The web view ends with a string, not a FolderNeighbor, so it has a method of its own.
  case BookScreen::epubWeb:
    co_return std::nullopt; // pushed through pushWebView
  }
  QCoro::Task<std::optional<FolderNeighbor>> route = nav->push<FolderNeighbor>(page);
  co_return co_await std::move(route);
}

// Needs the unpacked book in the request, which is moved into the screen; without it nothing is
// pushed.
QCoro::Task<std::optional<QString>> WidgetOpenScreens::pushWebView(BookScreenRequest r) {
  Navigator *nav = navigatorOf(context_);
  if (!nav || !r.epub)
    co_return std::nullopt;
  QCoro::Task<std::optional<QString>> route =
      nav->push<QString>(new EpubWebScreen(ref_, std::move(r.book), std::move(*r.epub)));
  co_return co_await std::move(route);
}

// The pointer is passed on as it is, so a caller that gives one must keep its target alive until
// the task ends.
QCoro::Task<std::optional<QString>> openEpubWebView(QWidget *context, ProviderContainer &ref, QString path,
                                                    Book book, ExtractedEpub *shown) {
  // The shared pointer as first argument selects the other overload, so this does not call itself.
  QCoro::Task<std::optional<QString>> viewing = openEpubWebView(
      std::make_shared<WidgetOpenScreens>(context, ref), ref, std::move(path), std::move(book), shown);
  co_return co_await std::move(viewing);
}

// The search starts at the view itself and goes up the parents, so a navigator yields itself and
// the nearest one wins.
Navigator *navigatorOf(QWidget *view) {
  for (QWidget *w = view; w; w = w->parentWidget())
    if (auto *nav = qobject_cast<Navigator *>(w))
      return nav;
  return nullptr;
}

QCoro::Task<> openPathAndRead(QWidget *context, ProviderContainer &ref, QString path, OpenOptions options) {
  QCoro::Task<> opening =
      openPathAndRead(std::make_shared<WidgetOpenScreens>(context, ref), ref, std::move(path), options);
  co_await std::move(opening);
}

} // namespace parvel

namespace parvel {

QCoro::Task<> openBookFromLibrary(QWidget *context, ProviderContainer &ref, Book book) {
  QCoro::Task<> opening =
      openBookFromLibrary(std::make_shared<WidgetOpenScreens>(context, ref), ref, std::move(book));
  co_await std::move(opening);
}

QCoro::Task<> openSeries(QWidget *context, ProviderContainer &ref, SeriesInfo series,
                         std::function<void()> onChanged) {
  QCoro::Task<> opening = openSeries(std::make_shared<WidgetOpenScreens>(context, ref), ref,
                                     std::move(series), std::move(onChanged));
  co_await std::move(opening);
}

QCoro::Task<> openPdfAndRead(QWidget *context, ProviderContainer &ref, QString path, Book book,
                             OpenOptions options) {
  QCoro::Task<> opening = openPdfAndRead(std::make_shared<WidgetOpenScreens>(context, ref), ref,
                                         std::move(path), std::move(book), options);
  co_await std::move(opening);
}

QCoro::Task<> openPdfPagesAndView(QWidget *context, ProviderContainer &ref, QString path,
                                  std::optional<Book> book, bool waitViewerClosed) {
  // The nullopt fills a parameter that this overload does not offer to its callers.
  QCoro::Task<> opening =
      openPdfPagesAndView(std::make_shared<WidgetOpenScreens>(context, ref), ref, std::move(path),
                          std::move(book), std::nullopt, waitViewerClosed);
  co_await std::move(opening);
}

} // namespace parvel
