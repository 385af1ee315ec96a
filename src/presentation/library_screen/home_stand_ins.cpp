#include "presentation/library_screen/home_stand_ins.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTimer>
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

ExplorerTabStandIn::ExplorerTabStandIn(ProviderContainer &ref, QWidget *parent) : QWidget(parent), ref_(ref) {
  setObjectName(QStringLiteral("explorerTab"));
  auto *layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(largeLabel(parvel::tr(QStringLiteral("탐색기")), this));
  path_ = new QLabel(this);
  path_->setObjectName(QStringLiteral("explorerFolder"));
  path_->setAlignment(Qt::AlignCenter);
  path_->setTextFormat(Qt::PlainText);
  path_->setWordWrap(true);
  layout->addWidget(path_);
  layout->addStretch();
  request_ = ref_.watch(explorerOpenRequestProvider, [this](const std::optional<QString> &path) {
    if (!path)
      return;
    // The reset waits until every listener of this request has seen it.
    QPointer<ExplorerTabStandIn> self(this);
    const QString folder = *path;
    QTimer::singleShot(0, this, [self, folder] {
      if (self)
        guarded([&] { self->enter(folder); });
    });
  });
}

void ExplorerTabStandIn::enter(const QString &path) {
  folder_ = path;
  path_->setText(path);
  ref_.set(explorerOpenRequestProvider, std::optional<QString>());
  emit folderEntered(path);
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
  auto *pathLabel = new QLabel(path_, this);
  pathLabel->setObjectName(QStringLiteral("imagePath"));
  pathLabel->setAlignment(Qt::AlignCenter);
  pathLabel->setTextFormat(Qt::PlainText);
  pathLabel->setWordWrap(true);
  column->insertWidget(1, kindLabel);
  column->insertWidget(2, pathLabel);
  column->addStretch();
}

} // namespace parvel
