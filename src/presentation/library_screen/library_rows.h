#pragma once
// What the two library tabs share to show their lists: a list view that
// reports taps, long presses and presses on a row's menu button, the row
// geometry, and the cover loader that decodes images off the GUI thread for
// painted rows only.

#include <QCache>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QTimer>

#include <functional>

namespace parvel {

// The rows' fonts: the base font at a pixel size and weight.
inline QFont pixelFont(const QFont &base, int px, int weight = QFont::Normal) {
  QFont f = base;
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// Where a row's parts lie (the same rules for painting and for hit tests).
namespace rowgeom {
inline constexpr int kMenuWidth = 40;
inline constexpr int kCheckWidth = 40;
QRect menuRect(const QRect &row);
QRect checkRect(const QRect &row);
} // namespace rowgeom

class LibraryListView : public QListView {
  Q_OBJECT
public:
  explicit LibraryListView(QWidget *parent = nullptr);
  // Rows that carry a menu button at their right end.
  void setHasMenu(std::function<bool(int row)> hasMenu) { hasMenu_ = std::move(hasMenu); }
  // Rows visible now, first and last (-1 when none).
  std::pair<int, int> visibleRows() const;

signals:
  void rowTapped(int row);
  void rowLongPressed(int row);
  void menuPressed(int row, QPoint globalPos);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;

private:
  std::function<bool(int)> hasMenu_;
  QTimer longPress_;
  QPoint pressAt_;
  int pressRow_ = -1;
  bool longFired_ = false;
};

// Small cover images by key, decoded with QImageReader at their shown size
// in a worker; at most two decodes at once, each started only while its row
// is still wanted.
class CoverLoader : public QObject {
  Q_OBJECT
public:
  explicit CoverLoader(QSize size, QObject *parent = nullptr);
  ~CoverLoader() override;
  // The image when decoded; else a null pixmap, and the decode is queued.
  QPixmap cover(const QString &key, const QString &path);
  void setStillWanted(std::function<bool(const QString &key)> wanted) { wanted_ = std::move(wanted); }
  int decodesStarted() const { return started_; }

signals:
  void loaded(const QString &key);

private:
  void pump();

  QSize size_;
  QCache<QString, QPixmap> cache_;
  QHash<QString, QString> queued_; // key → path
  QStringList order_;
  QSet<QString> failed_;
  QSet<QString> inFlight_;
  std::function<bool(const QString &)> wanted_;
  int started_ = 0;
};

} // namespace parvel
