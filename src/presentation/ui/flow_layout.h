#pragma once

#include <QLayout>
#include <QList>

namespace parvel {

// Lays its items out in rows, left to right, starting a new row when the
// next item would not fit; its height follows the width it is given.
class FlowLayout : public QLayout {
public:
  explicit FlowLayout(QWidget *parent = nullptr, int hSpacing = 6, int vSpacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem *item) override;
  int count() const override { return int(items_.size()); }
  QLayoutItem *itemAt(int index) const override { return items_.value(index); }
  QLayoutItem *takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect &rect) override;

private:
  int place(const QRect &rect, bool apply) const;

  QList<QLayoutItem *> items_;
  int hSpacing_;
  int vSpacing_;
};

} // namespace parvel
