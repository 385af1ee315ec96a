/*
 * Builds a plain page with the product's name above a translated sign-in label, both centred
 * between two stretches; it has no controls and does not use the container.
 */
#include "presentation/root/stand_in_screens.h"

#include "core/i18n/tr.h"

#include <QLabel>
#include <QVBoxLayout>

namespace parvel {

namespace {
// Made without a parent; the page's layout takes the label in.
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

} // namespace parvel
