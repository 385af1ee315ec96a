#pragma once

#include "application/input/hardware_keyboard.h"
#include "application/providers/provider_container.h"
#include "application/reader/reader_load.h"
#include "application/reader/reader_position.h"
#include "application/settings/reader_settings.h"
#include "data/local/local_store.h"
#include "data/local/scan_types.h"
#include "data/platform/gamepad_core.h"
#include "presentation/reader/line_list/line_list_model.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;

namespace parvel {

class EpubImageCache;
class LocalStore;
class Page;
class ReaderLineList;
class ReaderLineModel;
class SyncService;
class TtsController;
struct TtsPlayback;

// Seams for tests; the application leaves them empty.
struct ReaderHooks {
  ReaderOpener opener;         // none: the loaders by the book's type
  ReaderPosition::Clock clock; // none: the system clock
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

private:
  bool active() const;
  void attachGamepad();
  void applySettings(const ReaderSettings &settings);
  void onSpeech(const TtsPlayback &playback);
  void layoutOverlays();
  void updatePageLabel();
  void updateReturnChip();
  void positionsChanged();
  void prepareImages(const QList<EpubImageAnchor> &images);
  QCoro::Task<> loadImage(QString entry);
  double windowHeight() const;

  ProviderContainer &providers_;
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
  Subscription settingsSub_;
  Subscription speechSub_;
  KeyHandlerRegistration keys_;

  bool chromeVisible_ = false;
  QTimer chromeTimer_;
  QTimer keyScrollTimer_;
  int keyScrollDir_ = 0;
  QTimer stickTimer_;
  double stickValue_ = 0.0;
  bool ttsFollowing_ = false;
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
