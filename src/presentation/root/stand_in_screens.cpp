#include "presentation/root/stand_in_screens.h"

#include "application/providers/app_providers.h"
#include "core/i18n/tr.h"

#include <QLabel>
#include <QVBoxLayout>

namespace parvel {

namespace {
QLabel *titleLabel(const QString &text) {
  auto *label = new QLabel(text);
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 1.6);
  f.setBold(true);
  label->setFont(f);
  label->setAlignment(Qt::AlignCenter);
  return label;
}
} // namespace

SignInScreenStandIn::SignInScreenStandIn(ProviderContainer &, QWidget *parent) : Page(parent) {
  setObjectName(QStringLiteral("signInScreen"));
  auto *layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(titleLabel(QStringLiteral("Parvel")));
  auto *note = new QLabel(parvel::tr(QStringLiteral("로그인")));
  note->setAlignment(Qt::AlignCenter);
  layout->addWidget(note);
  layout->addStretch();
}

LibraryScreenStandIn::LibraryScreenStandIn(ProviderContainer &container, QWidget *parent) : Page(parent) {
  setObjectName(QStringLiteral("libraryScreen"));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(titleLabel(QStringLiteral("Parvel")));
  auto *list = new QLabel;
  QStringList titles;
  for (const Book &b : container.read(libraryProvider))
    titles << b.title;
  list->setText(titles.join(QLatin1Char('\n')));
  list->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  layout->addWidget(list, 1);
}

} // namespace parvel
