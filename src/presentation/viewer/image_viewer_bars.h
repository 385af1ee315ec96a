#pragma once
// What the image viewer draws around its pages: the floating menu button,
// page counter and progress line while the bars are hidden, and the top and
// bottom bars with their buttons. The bars show values and emit signals; the
// screen wires them to its commands.

#include "application/viewer/image_viewer_state.h"
#include "presentation/ui/icons.h"

#include <QFrame>
#include <QToolButton>

class QLabel;
class QSlider;
class QHBoxLayout;

namespace parvel {

class ElidedLabel;

// A bar button that shows its label from 340 px of window width, else its icon alone.
class LabeledAction : public QToolButton {
  Q_OBJECT
public:
  static constexpr int kLabelWidth = 340;
  LabeledAction(Icon glyph, const QString &label, const QString &tooltip, QWidget *parent = nullptr);
  void setWide(bool wide);
  bool wide() const { return wide_; }
  const QString &label() const { return label_; }

private:
  QString label_;
  bool wide_ = true;
};

class ImageTopBar : public QFrame {
  Q_OBJECT
public:
  ImageTopBar(const QString &title, bool pdf, QWidget *parent = nullptr);

  void setPage(int page, int total);
  void setBookmarked(bool on);
  void setHasContents(bool on);
  void setWindowWidth(int width);

  QToolButton *backButton() const { return back_; }
  ElidedLabel *titleLabel() const { return title_; }
  LabeledAction *textModeButton() const { return textMode_; }
  LabeledAction *contentsButton() const { return contents_; }
  QToolButton *bookmarkButton() const { return bookmark_; }
  LabeledAction *bookmarksButton() const { return bookmarks_; }
  LabeledAction *gridButton() const { return grid_; }
  QLabel *pageLabel() const { return page_; }
  bool bookmarked() const { return bookmarked_; }

signals:
  void back();
  void textMode();
  void contents();
  void toggleBookmark();
  void bookmarks();
  void grid();

private:
  QToolButton *back_;
  ElidedLabel *title_;
  LabeledAction *textMode_ = nullptr;
  LabeledAction *contents_;
  QToolButton *bookmark_;
  LabeledAction *bookmarks_;
  LabeledAction *grid_;
  QLabel *page_;
  bool bookmarked_ = false;
};

class ImageBottomBar : public QFrame {
  Q_OBJECT
public:
  explicit ImageBottomBar(QWidget *parent = nullptr);

  void setNeighbors(const FolderNeighbors &neighbors);
  void setPage(int page, int total);
  void setMode(ImageViewMode mode, PagedFit fit, bool rtl);

  QToolButton *prevButton() const { return prev_; }
  QToolButton *nextButton() const { return next_; }
  QSlider *slider() const { return slider_; }
  QLabel *countLabel() const { return count_; }
  QToolButton *modeButton() const { return mode_; }
  QToolButton *fitButton() const { return fit_; }
  QToolButton *directionButton() const { return dir_; }

signals:
  void prevUnit();
  void nextUnit();
  // While the thumb is dragged (the page it points at) and where it was let go.
  void sliderDragged(int page);
  void sliderDropped(int page);
  void toggleMode();
  void cycleFit();
  void toggleDirection();

private:
  QToolButton *prev_;
  QSlider *slider_;
  QLabel *count_;
  QToolButton *next_;
  QToolButton *mode_;
  QToolButton *fit_;
  QToolButton *dir_;
  QHBoxLayout *row1_;
  int total_ = 1;
};

// The thin progress line along the bottom edge.
class ImageProgressLine : public QWidget {
  Q_OBJECT
public:
  explicit ImageProgressLine(QWidget *parent = nullptr);
  void setFraction(double f);
  double fraction() const { return frac_; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  double frac_ = 0.0;
};

} // namespace parvel
