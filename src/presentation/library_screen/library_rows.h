#pragma once
// What the two library tabs share to show their lists: a list view that
// reports taps, long presses and presses on a row's menu button, the row
// geometry, the frame their row painters draw in, and the cover loader that
// decodes images off the GUI thread for painted rows only.

#include "presentation/ui/icons.h"

#include <QCache>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>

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

// A row's glyph by its kind, from a tab's table of kinds and glyphs; none
// for a kind the table leaves out.
template <class Kind, std::size_t N>
std::optional<Icon> glyphIn(const std::pair<Kind, Icon> (&table)[N], Kind kind) {
  for (const auto &[k, glyph] : table)
    if (k == kind)
      return glyph;
  return std::nullopt;
}

// Whether the path is a link to a folder (a library folder is never one).
bool isFolderLink(const QString &path);

// The frame of both tabs' row painters: antialiased, the keyboard's current
// row marked over what the row paints.
class LibraryRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const final;

protected:
  virtual void paintRow(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const = 0;

  // The pointer's wash over a row it is on.
  static void paintHover(QPainter *p, const QStyleOptionViewItem &opt);
  // A title line over subtitle lines (one a '\n'), the block centred in the
  // area and each line elided to its width; a star glyph before the title
  // when asked.
  struct RowTexts {
    QString title;
    QString subtitle;
    QFont titleFont;
    QFont subtitleFont;
    QColor titleColor;
    QColor subtitleColor;
    Qt::TextElideMode elide = Qt::ElideRight;
    std::optional<QColor> star;
  };
  static void paintTexts(QPainter *p, const QRect &area, const RowTexts &t);
};

class LibraryListView : public QListView {
  Q_OBJECT
public:
  explicit LibraryListView(QWidget *parent = nullptr);
  // Rows that carry a menu button at their right end.
  void setHasMenu(std::function<bool(int row)> hasMenu) { hasMenu_ = std::move(hasMenu); }
  // Rows visible now, first and last (-1 when none).
  std::pair<int, int> visibleRows() const;
  // Rows the list is known to hold below the model's, each that tall, not
  // read yet: the scroll bar is the whole list's from the first rows on, and
  // does not change when they come (0: none).
  void setRowsToCome(qsizetype rows, int rowHeight);

signals:
  void rowTapped(int row);
  void rowLongPressed(int row);
  void menuPressed(int row, QPoint globalPos);

protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void updateGeometries() override;

private:
  std::function<bool(int)> hasMenu_;
  qint64 heightToCome_ = 0;
  bool holdsScrollBar_ = false; // shown for the rows to come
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
