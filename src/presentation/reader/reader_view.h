#pragma once

#include "application/reader/reader_load.h"
#include "application/reader/reader_position.h"
#include "data/platform/gamepad_core.h"
#include "presentation/reader/line_list/line_list_model.h"
#include "presentation/reader/reader_look.h"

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

class LocalStore;
class Page;
class ReaderLineList;
class ReaderLineModel;
class SyncService;

// What the reader needs from the rest of the application.
struct ReaderServices {
  LocalStore *store = nullptr;
  SyncService *sync = nullptr; // none: no wait and no push
  ReaderOpener opener;         // none: the text file opener
  // The bytes of an image entry of the book; none: images show as broken.
  std::function<QCoro::Task<QByteArray>(QString entry)> imageBytes;
  std::function<ReaderLook()> look; // none: the defaults
  ReaderPosition::Clock clock;      // none: the system clock
};

// The reading page: the line list over the text, the position and what hangs
// on it, the page label and the return chip, keys, wheel and game pad.
class ReaderView : public QWidget {
  Q_OBJECT
public:
  ReaderView(ReaderServices services, ReaderLoadResult loaded, std::optional<qint64> initialOffset,
             bool showChrome, Page *page);
  ~ReaderView() override;

  const Book &book() const { return book_; }
  ReaderLineList *list() const { return list_; }
  ReaderLineModel *model() const { return model_.get(); }
  ReaderPosition *position() const { return position_.get(); }
  const ReaderLook &look() const { return look_; }
  void setLook(const ReaderLook &look);
  bool chromeVisible() const { return chromeVisible_; }
  void setChromeVisible(bool visible);
  QString pageLabelText() const;
  bool returnChipShown() const;
  void tapReturnChip();

  // The input of the reader. Keys answer whether they were handled.
  enum class KeyPhase { Down, Repeat, Up };
  bool handleKey(KeyPhase phase, int key, Qt::KeyboardModifiers modifiers);
  void pageScroll(int dir);
  void startKeyScroll(int dir);
  void stopKeyScroll();
  bool keyScrolling() const { return keyScrollTimer_.isActive(); }
  void handleWheel(double dy);
  void handleTrackpadPan(double dy);
  void onGamepadButton(GamepadButton button, bool pressed);
  void onGamepadStick(double value);
  void stopStickScroll();

  // The page came to the front again, or something covers it now.
  void attachGamepad();
  void deactivate();

  // The close path: saves, pushes, stores the session and the page position. Once.
  void dispose();

signals:
  void pageInfoChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  bool active() const;
  void applyLook();
  void layoutOverlays();
  void updatePageLabel();
  void updateReturnChip();
  void positionsChanged();
  void loadImages(const QList<ReaderImageAnchor> &images);
  QCoro::Task<> loadImage(QString entry);
  double windowHeight() const;

  ReaderServices services_;
  Book book_;
  QPointer<Page> page_;
  std::unique_ptr<ReaderLineModel> model_;
  ReaderLineList *list_ = nullptr;
  std::unique_ptr<ReaderPosition> position_;
  ReaderLook look_;
  QLabel *pageLabel_ = nullptr;
  QToolButton *returnChip_ = nullptr;

  bool chromeVisible_ = false;
  QTimer chromeTimer_;
  QTimer keyScrollTimer_;
  int keyScrollDir_ = 0;
  QTimer stickTimer_;
  double stickValue_ = 0.0;
  bool reportQueued_ = false;
  bool disposed_ = false;
  bool filtering_ = false;
  std::optional<QSize> lastSize_;

  // Images of an EPUB read as text: line -> entries, entry -> what is shown.
  QHash<qint64, QStringList> imagesByLine_;
  QHash<QString, RowImage> images_;
};

} // namespace parvel
