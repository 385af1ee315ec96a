#pragma once
// The reader's chrome: the top and bottom bars shown over the text on demand,
// and the small mini controls of automatic scrolling and speech.

#include "application/reader/page_estimator.h"
#include "application/settings/reader_settings.h"
#include "domain/formats/book_formats.h"
#include "domain/models/folder_units.h"
#include "presentation/ui/icons.h"

#include <QFrame>
#include <QIcon>
#include <QList>

#include <optional>

class QLabel;
class QSlider;
class QToolButton;
class QHBoxLayout;
class QAction;

namespace parvel {

class HintActionButton;

enum class ReaderCommand {
  toc,
  bookmarks,
  search,
  pageJump,
  pdfPages,
  epubWeb,
  tts,
  textSettings,
  behaviorSettings
};

class ReaderTopBar : public QFrame {
  Q_OBJECT
public:
  // Styled in the colours given; setColors with the same ones does nothing.
  explicit ReaderTopBar(const ReaderThemeColors &colors, QWidget *parent = nullptr);

  void setColors(const ReaderThemeColors &colors);
  void setTitle(const QString &title);
  // The number of kept search matches; none hides the chip.
  void setSearchCount(std::optional<qsizetype> n);
  // The encoding id of a plain-text book; none hides the menu.
  void setEncoding(std::optional<QString> encoding);

  QToolButton *backButton() const { return back_; }
  QToolButton *bookmarkButton() const { return bookmark_; }
  QToolButton *searchChip() const { return searchChip_; }
  QToolButton *menuButton() const { return menu_; }
  QAction *encodingAction() const { return encodingAction_; }
  QLabel *titleLabel() const { return title_; }

signals:
  void back();
  void addBookmark();
  void clearSearch();
  void changeEncoding();

private:
  void restyle();

  ReaderThemeColors colors_;
  QToolButton *back_;
  QLabel *title_;
  QToolButton *searchChip_;
  QToolButton *bookmark_;
  QToolButton *menu_;
  QAction *encodingAction_;
};

class ReaderBottomBar : public QFrame {
  Q_OBJECT
public:
  static constexpr int kSliderSteps = 100000;
  static constexpr int kWideRow = 520;

  // The book's type decides the page-layout button.
  ReaderBottomBar(BookKind kind, bool showHint, const ReaderThemeColors &colors, QWidget *parent = nullptr);

  void setColors(const ReaderThemeColors &colors);
  void setNeighbors(const FolderNeighbors &neighbors);
  // The reading fraction 0..1; ignored while the slider is held.
  void setProgress(double fraction);
  void setPage(std::optional<PageInfo> info);
  // None hides the remaining-time row.
  void setRemaining(std::optional<QString> text);
  void setHintVisible(bool on);

  QSlider *slider() const { return slider_; }
  QLabel *percentLabel() const { return percent_; }
  QLabel *pageLabel() const { return page_; }
  QLabel *remainingLabel() const { return remain_; }
  QToolButton *prevButton() const { return prev_; }
  QToolButton *nextButton() const { return next_; }
  QToolButton *commandButton(ReaderCommand command) const;
  HintActionButton *hintButton() const { return hintButton_; }
  bool wideCommands() const { return wide_; }

signals:
  void prevUnit();
  void nextUnit();
  // While the slider is dragged, and where it was let go.
  void sliderDragged(double value);
  void sliderDropped(double value);
  void command(ReaderCommand command);

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  struct Item {
    ReaderCommand command;
    Icon glyph;
    QString label;
    QToolButton *button = nullptr;
  };
  void restyle();
  void layoutCommands();
  double sliderValue() const;

  ReaderThemeColors colors_;
  QToolButton *prev_;
  QToolButton *next_;
  QSlider *slider_;
  QLabel *percent_;
  QLabel *page_;
  QLabel *remain_;
  QHBoxLayout *commandRow_;
  QList<Item> items_;
  HintActionButton *hintButton_ = nullptr;
  bool wide_ = true;
  bool settingValue_ = false;
};

// Collapsed: one round button. Expanded: play/pause (speech only), stop, the
// full menu and close.
class ReaderMiniControls : public QFrame {
  Q_OBJECT
public:
  explicit ReaderMiniControls(const ReaderThemeColors &colors, QWidget *parent = nullptr);

  void setColors(const ReaderThemeColors &colors);
  void setState(bool expanded, bool speech, bool playing);
  bool expanded() const { return expanded_; }

  QToolButton *openButton() const { return open_; }
  QToolButton *playPauseButton() const { return playPause_; }
  QToolButton *stopButton() const { return stop_; }
  QToolButton *fullMenuButton() const { return fullMenu_; }
  QToolButton *closeButton() const { return close_; }

signals:
  void expand();
  void playPause();
  void stop();
  void fullMenu();
  void collapse();

private:
  void restyle();

  ReaderThemeColors colors_;
  bool expanded_ = false;
  bool speech_ = false;
  bool playing_ = false;
  QToolButton *open_;
  QToolButton *playPause_;
  QToolButton *stop_;
  QToolButton *fullMenu_;
  QToolButton *close_;
};

} // namespace parvel
