#pragma once

#include "application/providers/provider_container.h"
#include "core/i18n/tr.h"
#include "presentation/ui/navigator.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace parvel {

// The main window's title: the product's name, after the book's title when
// the page in front shows a book.
QString appWindowTitle(const QString &bookTitle);

// The root view: chooses the first screen from the sign-in state and the UI
// language, and rebuilds everything below it when the language changes.
class App : public QWidget {
  Q_OBJECT
public:
  enum class FirstScreen { spinner, signIn, language, home };

  explicit App(ProviderContainer &container, QWidget *parent = nullptr);
  ~App() override;

  FirstScreen firstScreen() const { return *shown_; }
  AppLang builtLang() const { return *builtLang_; }
  // The screen stack of the current build.
  Navigator *navigator() const { return nav_; }
  // How many times the tree below was built (a language change counts).
  int builds() const { return builds_; }

signals:
  void rebuilt();

private:
  void scheduleBuild();
  void build();
  Page *makePage(FirstScreen kind, QWidget *parent);
  void showTitle(Page *top);

  ProviderContainer &container_;
  QVBoxLayout *layout_;
  QPointer<Navigator> nav_;
  std::optional<FirstScreen> shown_;
  std::optional<AppLang> builtLang_;
  bool buildPending_ = false;
  int builds_ = 0;
  Subscription signedInSub_;
  Subscription langSub_;
};

} // namespace parvel
