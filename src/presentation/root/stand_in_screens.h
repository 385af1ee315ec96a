#pragma once
// A minimal screen that holds the place of the sign-in screen until it is
// built; it shows what it stands for.

#include "presentation/ui/navigator.h"

namespace parvel {

class ProviderContainer;

class SignInScreenStandIn : public Page {
  Q_OBJECT
public:
  explicit SignInScreenStandIn(ProviderContainer &container, QWidget *parent = nullptr);
};

} // namespace parvel
