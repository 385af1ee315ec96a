/*
 * Builds plain placeholder widgets from vertical layouts: a centred label between two stretches
 * for a tab, and an app bar over empty space for a pushed page. The image book's view starts from
 * that page and slips its own labels into the layout the base constructor has already filled.
 */
#include "presentation/library_screen/home_stand_ins.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

QLabel *largeLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  f.setBold(true);
  label->setFont(f);
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::PlainText);
  return label;
}

} // namespace

TabStandIn::TabStandIn(const QString &label, QWidget *parent) : QWidget(parent) {
  auto *layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(largeLabel(label, this));
  layout->addStretch();
}

ScreenStandIn::ScreenStandIn(const QString &objectName, const QString &title, QWidget *parent)
    : Page(parent) {
  setObjectName(objectName);
  auto *layout = new QVBoxLayout(this);
  addAppBar(this, layout, title);
  layout->addStretch();
}

ImageBookStandIn::ImageBookStandIn(QString title, QString kind, QString path, QWidget *parent)
    : ScreenStandIn(QStringLiteral("imageViewer"), title, parent), path_(std::move(path)) {
  auto *column = qobject_cast<QVBoxLayout *>(layout());
  auto *kindLabel = largeLabel(kind, this);
  // Reads the member, since the parameter was moved from in the initializer list.
  auto *pathLabel = new QLabel(path_, this);
  pathLabel->setObjectName(QStringLiteral("imagePath"));
  pathLabel->setAlignment(Qt::AlignCenter);
  pathLabel->setTextFormat(Qt::PlainText);
  pathLabel->setWordWrap(true);
  // The base left its stretch after the app bar, so positions 1 and 2 put both labels ahead of it.
  column->insertWidget(1, kindLabel);
  column->insertWidget(2, pathLabel);
  column->addStretch();
}

} // namespace parvel
