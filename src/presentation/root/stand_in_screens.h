#pragma once
// Minimal screens that hold the places of the sign-in screen and the home
// screen until those are built; each shows what it stands for.

#include "presentation/ui/navigator.h"

namespace parvel {

class ProviderContainer;

class SignInScreenStandIn : public Page {
  Q_OBJECT
public:
  explicit SignInScreenStandIn(ProviderContainer &container, QWidget *parent = nullptr);
};

class LibraryScreenStandIn : public Page {
  Q_OBJECT
public:
  explicit LibraryScreenStandIn(ProviderContainer &container, QWidget *parent = nullptr);
};

} // namespace parvel
