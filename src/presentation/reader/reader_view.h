#pragma once

#include "application/input/hardware_keyboard.h"
#include "application/providers/provider_container.h"
#include "application/reader/reader_load.h"
#include "application/reader/reader_position.h"
#include "application/settings/reader_settings.h"
#include "application/speech/speech_controller.h"
#include "data/local/files/scan_types.h"
#include "data/local/store/local_store.h"
#include "data/platform/gamepad_core.h"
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
class QToolButton;
class QHBoxLayout;

namespace parvel {

class EdgeScrubber;
class EpubImageCache;
class ReaderBottomBar;
class ReaderMiniControls;
class ReaderTopBar;
enum class ReaderCommand;
class LocalStore;
class Page;
class ReaderLineList;
class ReaderLineModel;
class SyncService;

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

// The reading page: the line list over the text, the position and what hangs
// on it, the page label and the return chip, keys, wheel and game pad.
class ReaderView : public QWidget {
  Q_OBJECT
public:
  ReaderView(ProviderContainer &providers, ReaderLoadResult loaded, std::optional<qint64> initialOffset,
             bool showChrome, ReaderHooks hooks, Page *page);
  ~ReaderView() override;

  const Book &book() const { return book_; }
  ReaderLineList *list() const { return list_; }
  ReaderLineModel *model() const { return model_.get(); }
  ReaderPosition *position() const { return position_.get(); }
  const ReaderSettings &settings() const { return settings_; }
  const FolderNeighbors &neighbors() const { return neighbors_; }
  bool chromeVisible() const { return chromeVisible_; }
  void setChromeVisible(bool visible);
  QString pageLabelText() const;
  bool returnChipShown() const;
  void tapReturnChip();

  // Closes the screen with a neighbour; set by the screen.
  std::function<void(std::optional<FolderNeighbor>)> popRoute;
  // Puts a fresh reader of a re-decoded book in this screen's place; set by the screen.
  std::function<void(Book, ReaderText)> reopen;

  // The chrome (bars, scrubber, chips, mini controls).
  ReaderTopBar *topBar() const { return topBar_; }
  ReaderBottomBar *bottomBar() const { return bottomBar_; }
  EdgeScrubber *scrubber() const { return scrubber_; }
  ReaderMiniControls *miniControls() const { return mini_; }
  QToolButton *followChip() const { return followChip_; }
  QToolButton *atEndChip() const { return atEndChip_; }
  QToolButton *atEndCancel() const { return atEndCancel_; }
  bool chromeTimerActive() const { return chromeTimer_.isActive(); }
  // Tests end a timed state on cue (start(0)) instead of racing a short interval.
  QTimer &chromeTimer() { return chromeTimer_; }
  QTimer &hintTimer() { return hintTimer_; }
  bool hintVisible() const { return hintVisible_; }
  // The font family the text is drawn in, chosen by the book's script.
  const QString &textFamily() const { return textFamily_; }
  bool miniExpanded() const { return miniExpanded_; }
  // The pop guard: only while the bars are hidden and the mini controls collapsed.
  bool allowsPop() const { return !chromeVisible_ && !miniExpanded_; }
  // A refused back: collapses the mini controls, else hides the bars.
  void refusedPop();

  // The commands of the bars.
  void runCommand(ReaderCommand command);
  void openSearch();
  void addBookmark();
  void clearSearch();
  void setSearch(std::optional<SearchResult> search);
  const std::optional<SearchResult> &search() const { return search_; }
  std::optional<QString> remainingText(qint64 offset) const;
  QString locationOf(qint64 offset) const;
  QCoro::Task<> openEncoding();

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

  // Selection and annotations.
  std::optional<qint64> selectionAnchor() const { return selAnchor_; }
  std::optional<qint64> selectionExtent() const { return selExtent_; }
  void beginSelection(QPointF viewportPos);
  void extendSelection(QPointF viewportPos);
  void finishSelection();
  void cancelSelection();
  void annotateSentenceAt(QPointF viewportPos);
  void annotateAtOffset(qint64 offset);
  QCoro::Task<> openHighlightEditor(qint64 start, qint64 end, std::optional<Highlight> existing,
                                    qint64 pressOffset);
  void reloadHighlights();
  void moveTtsCursorAt(QPointF viewportPos);

  // The input of the reader. Keys answer whether they were handled.
  bool handleKey(const HardwareKeyEvent &event);
  void pageScroll(int dir);
  void startKeyScroll(int dir);
  void stopKeyScroll();
  bool keyScrolling() const { return keyScrollTimer_.isActive(); }
  void handleWheel(double dy);
  void handleTrackpadPan(double dy);
  void onGamepadButton(GamepadButton button, bool pressed);
  void onGamepadStick(double value);
  void stopStickScroll();

  // In front again: keys and the game pad come back to this page.
  void activate();
  // Covered by another page or leaving.
  void deactivate();

  // The close path: stops speech, saves, pushes, stores the session and the
  // page position. Once.
  void dispose();

signals:
  void pageInfoChanged();

protected:
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool active() const;
  void attachGamepad();
  void applySettings(const ReaderSettings &settings);
  void onSpeech(const TtsPlayback &playback);
  void layoutOverlays();
  void updatePageLabel();
  void updateReturnChip();
  void positionsChanged();
  void buildChrome();
  void styleChrome();
  void refreshChrome();
  void refreshProgress();
  void layoutChrome();
  void moveBy(double dy, int durationMs);
  void onUserScrollIntervention();
  void onAtBottomChanged(bool atBottom);
  void autoNextTick();
  void showSelection();
  bool sentenceShown() const;
  bool rowHasText(QPointF viewportPos, bool nonBlank) const;
  Instant now() const;
  void prepareImages(const QList<EpubImageAnchor> &images);
  QCoro::Task<> loadImage(QString entry);
  double windowHeight() const;

  ProviderContainer &providers_;
  ReaderHooks hooks_;
  OpenedText opened_;
  LocalStore *store_ = nullptr;
  std::shared_ptr<SyncService> sync_;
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
  ReaderTopBar *topBar_ = nullptr;
  ReaderBottomBar *bottomBar_ = nullptr;
  EdgeScrubber *scrubber_ = nullptr;
  ReaderMiniControls *mini_ = nullptr;
  QToolButton *followChip_ = nullptr;
  QWidget *atEndRow_ = nullptr;
  QToolButton *atEndChip_ = nullptr;
  QToolButton *atEndCancel_ = nullptr;
  Subscription settingsSub_;
  Subscription speechSub_;
  KeyHandlerRegistration keys_;

  bool chromeVisible_ = false;
  bool miniExpanded_ = false;
  bool hintVisible_ = false;
  QString textFamily_;
  QTimer hintTimer_;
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
  bool pressed_ = false;
  bool pressMovedAway_ = false;
  bool selecting_ = false;
  QPointF pressPos_;
  QTimer chromeTimer_;
  QTimer keyScrollTimer_;
  int keyScrollDir_ = 0;
  QTimer stickTimer_;
  double stickValue_ = 0.0;
  bool ttsFollowing_ = false;
  // Where the user started speech, and the first sentence spoken from there.
  std::optional<std::pair<qint64, qint64>> ttsStart_;
  bool continueTtsNext_ = false;
  bool reportQueued_ = false;
  bool disposed_ = false;
  std::optional<QSize> lastSize_;

  // Images of an EPUB read as text: line -> entries, entry -> what is shown.
  std::unique_ptr<EpubImageCache> imageCache_;
  QHash<qint64, QStringList> imagesByLine_;
  QHash<QString, RowImage> images_;
};

} // namespace parvel
