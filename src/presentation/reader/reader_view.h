#pragma once

#include "application/input/viewer_input.h"
#include "application/providers/provider_container.h"
#include "application/reader/reader_load.h"
#include "application/reader/reader_position.h"
#include "application/settings/reader_settings.h"
#include "application/speech/speech_controller.h"
#include "application/viewer/viewer_chrome_state.h"
#include "presentation/reader/line_list/line_list_model.h"
#include "presentation/reader/reader_panels.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPaintDevice;
class QToolButton;
class QHBoxLayout;

namespace parvel {

class BookAnnotations;
class BookPictures;
class ReaderChrome;
enum class ReaderCommand;
class Page;
class ReaderLineList;
class ReaderLibrary;
class ReaderLineModel;

// The reader's own timers; tests shorten them.
struct ReaderTimings {
  int autoScrollTickMs = 32;
  int autoNextTickMs = 1000;
  int chromeMs = 3000;
  int documentChromeMs = 7000;
  int hintMs = 6000;
  int longPressMs = 500;
};

// Seams for tests; the application leaves them empty.
struct ReaderHooks {
  ReaderOpener opener;         // none: the loaders by the book's type
  ReaderPosition::Clock clock; // none: the system clock
  ReaderPanels panels;         // the real panels unless replaced
  ReaderTimings timings;
  // Sees every relative movement the reader asks of its list (pixels, ms).
  std::function<void(double dy, int durationMs)> moved;
};

// The reading page: the line list over the text with its layout, styling and
// selection, the position and what hangs on it, speech following, automatic
// scrolling and the panel commands. Input (keys, wheel, game pad) is a
// ViewerInput over this page; the bars are a ReaderChrome shown from a
// ViewerChromeState.
class ReaderView : public QWidget, private ViewerInputTarget {
  Q_OBJECT
public:
  ReaderView(ProviderContainer &providers, ReaderLoadResult loaded, std::optional<qint64> initialOffset,
             bool showChrome, ReaderHooks hooks, Page *page);
  ~ReaderView() override;

  // Opens the fonts the next reader will most likely draw its text in (the
  // interface language's, at the reader's sizes), held until a reader is
  // built: called while a book loads, its build then opens no font file.
  static void prepareFonts(const ReaderSettings &settings, const QPaintDevice *device);

  const Book &book() const { return book_; }
  ReaderLineList *list() const { return list_; }
  ReaderLineModel *model() const { return model_.get(); }
  ReaderPosition *position() const { return position_.get(); }
  const ReaderSettings &settings() const { return settings_; }
  const FolderNeighbors &neighbors() const { return neighbors_; }
  QString pageLabelText() const;
  bool returnChipShown() const;
  void tapReturnChip();

  // Closes the screen with a neighbour; set by the screen.
  std::function<void(std::optional<FolderNeighbor>)> popRoute;
  // Puts a fresh reader of a re-decoded book in this screen's place; set by the screen.
  std::function<void(Book, ReaderText)> reopen;

  // The input, the bars' state and the bars themselves.
  ViewerInput *input() const { return input_; }
  ViewerChromeState *chrome() const { return chrome_; }
  ReaderChrome *bars() const { return bars_; }
  // Tests end a timed state on cue (start(0)) instead of racing a short interval.
  QTimer &chromeTimer() { return chrome_->timer(); }
  QTimer &hintTimer() { return chrome_->hintTimerRef(); }
  // The font family the text is drawn in, chosen by the book's script.
  const QString &textFamily() const { return textFamily_; }

  // The commands of the bars.
  void runCommand(ReaderCommand command);
  void openSearch();
  void addBookmark();
  void setSearch(std::optional<SearchResult> search);
  const std::optional<SearchResult> &search() const { return search_; }
  std::optional<QString> remainingText(qint64 offset) const;
  QString locationOf(qint64 offset) const;
  // Where the text the reader can see begins: the first line not hidden
  // under the shown top bar (the jump's own target while it is in view).
  qint64 firstSeenOffset() const;
  QCoro::Task<> openEncoding();
  // The book in its own layout above the reader; its text-view answer brings
  // the reader to where the web view was left.
  QCoro::Task<> viewOriginalLayout();

  // Speech and automatic scrolling.
  ReadingMode mode() const { return position_->mode(); }
  bool ttsFollowing() const { return ttsFollowing_; }
  void startTts();
  void resumeFollow();
  void ttsToggle();
  qint64 chapterEnd() const;
  void startAutoScroll();
  void stopAutoScroll(bool silent = false);
  bool autoScrolling() const { return autoScrollTimer_.isActive(); }
  void autoScrollTick();
  bool autoNextRunning() const { return autoNextTimer_.isActive(); }
  int autoNextSeconds() const { return autoNextSec_; }
  void cancelAutoNext(bool rearm = false);
  // A tap on the page (viewport coordinates of the list).
  void tapAt(QPointF viewportPos);
  void pageScroll(int dir);

  // Selection and annotations.
  std::optional<qint64> selectionAnchor() const { return selAnchor_; }
  std::optional<qint64> selectionExtent() const { return selExtent_; }
  void beginSelection(QPointF viewportPos);
  void extendSelection(QPointF viewportPos);
  void finishSelection();
  // A lost press: both ends go and the page redraws.
  void cancelSelection();
  void annotateAtOffset(qint64 offset);
  void reloadHighlights();

  // In front again: keys and the game pad come back to this page.
  void activate();
  // Covered by another page or leaving.
  void deactivate();

  // The close path: the reading place's close, which stops what moves and
  // speaks, saves, pushes, stores the session and the page position. Once.
  void dispose();

signals:
  void pageInfoChanged();

protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // ViewerInputTarget
  bool inputInFront() const override;
  ViewerInputContext inputContext() const override;
  void inputMoveBy(double dy, int durationMs) override;
  void inputUserMoved() override;
  void inputStep(const ViewerStep &step) override;

  void openNeighbor(int dir);
  // The screen's own teardown, run by the reading place's close.
  void addCloseSteps();
  void applySettings(const ReaderSettings &settings);
  void onSpeech(const TtsPlayback &playback);
  // The place follows the spoken sentence; the list brings its line into view.
  void followSentence(qint64 sentStart);
  void layoutOverlays();
  void placePageLabel();
  void placeReturnChip();
  void applyChromeInsets();
  void updatePageLabel();
  void updateReturnChip();
  void positionsChanged();
  // Measures the pages at fixed places of the text for the list's size.
  void calibratePages();
  void recalibratePages();
  void wireChrome();
  void wireBars();
  void refreshChrome();
  void refreshProgress();
  void moveBy(double dy, int durationMs);
  void onUserScrollIntervention();
  void onAtBottomChanged(bool atBottom);
  void autoNextTick();
  void showSelection();
  void pressLost();
  void annotateSentenceAt(QPointF viewportPos);
  QCoro::Task<> openHighlightEditor(qint64 start, qint64 end, std::optional<Highlight> existing,
                                    qint64 pressOffset);
  void moveTtsCursorAt(QPointF viewportPos);
  bool sentenceShown() const;
  bool rowHasText(QPointF viewportPos, bool nonBlank) const;
  Instant now() const;
  void prepareImages(const QList<EpubImageAnchor> &images);
  QCoro::Task<> loadImage(QString entry);
  double windowHeight() const;
  // Inline images are fitted to this height.
  double imageMaxHeight() const;

  ProviderContainer &providers_;
  ReaderHooks hooks_;
  OpenedText opened_;
  QHash<QString, qint64> documentStarts_;
  std::unique_ptr<BookAnnotations> annotations_;
  std::unique_ptr<ReaderLibrary> library_;
  TtsController *tts_ = nullptr;
  Book book_;
  QPointer<Page> page_;
  std::unique_ptr<ReaderLineModel> model_;
  ReaderLineList *list_ = nullptr;
  std::unique_ptr<ReaderPosition> position_;
  ReaderSettings settings_;
  FolderNeighbors neighbors_;
  QLabel *pageLabel_ = nullptr;
  QToolButton *returnChip_ = nullptr;
  ViewerInput *input_ = nullptr;
  ViewerChromeState *chrome_ = nullptr;
  ReaderChrome *bars_ = nullptr;
  Subscription settingsSub_;
  Subscription speechSub_;
  quint64 ttsStarterKey_ = 0;

  QString textFamily_;
  std::optional<SearchResult> search_;
  std::optional<double> readSpeed_;
  FolderUnits units_;
  QTimer autoScrollTimer_;
  QTimer autoNextTimer_;
  int autoNextSec_ = 0;
  bool autoNextCancelled_ = false;
  std::optional<TtsPlayback> lastPlayback_;
  std::optional<qint64> selAnchor_;
  std::optional<qint64> selExtent_;
  QTimer longPressTimer_;
  PressTracker press_;
  bool ttsFollowing_ = false;
  // Where the user started speech, and the first sentence spoken from there.
  std::optional<std::pair<qint64, qint64>> ttsStart_;
  bool continueTtsNext_ = false;
  bool reportQueued_ = false;
  bool disposed_ = false;
  std::optional<QSize> lastSize_;
  std::optional<QSize> calibratedFor_; // the list's size the pages were measured at
  bool calibrationMeasured_ = false;   // measured (or found too short) for that size

  // Images of an EPUB read as text: line -> entries, entry -> what is shown.
  std::unique_ptr<BookPictures> imageCache_;
  QHash<qint64, QStringList> imagesByLine_;
  QHash<QString, RowImage> images_;
};

} // namespace parvel
