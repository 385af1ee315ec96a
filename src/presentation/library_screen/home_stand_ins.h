#pragma once
// Minimal views that hold the places of the home screen's tabs and of the
// screens it pushes until those are built; each shows what it stands for.

#include "presentation/ui/navigator.h"

#include <QWidget>

namespace parvel {

// A tab's place: its name in large type.
class TabStandIn : public QWidget {
  Q_OBJECT
public:
  explicit TabStandIn(const QString &label, QWidget *parent = nullptr);
};

// A pushed screen's place: a back button over its title.
class ScreenStandIn : public Page {
  Q_OBJECT
public:
  ScreenStandIn(const QString &objectName, const QString &title, QWidget *parent = nullptr);
};

// The image viewer's place: the book's title, its kind and its path.
class ImageBookStandIn : public ScreenStandIn {
  Q_OBJECT
public:
  ImageBookStandIn(QString title, QString kind, QString path, QWidget *parent = nullptr);
  const QString &path() const { return path_; }

private:
  QString path_;
};

} // namespace parvel
