#pragma once

#include "application/providers/provider_container.h"
#include "core/i18n/tr.h"
#include "presentation/ui/navigator.h"

#include <QAbstractButton>

#include <vector>

class QVBoxLayout;

namespace parvel {

// One language of the picker: a radio mark, the language's own name and a
// translated line on what it changes.
class LanguageRow : public QAbstractButton {
  Q_OBJECT
public:
  LanguageRow(AppLang lang, bool current, QWidget *parent = nullptr);
  AppLang lang() const { return lang_; }
  bool isCurrent() const { return current_; }
  QString subtitle() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  AppLang lang_;
  bool current_;
};

// The language picker: the first-run page (a tap previews, the start button
// confirms) or the settings page (a tap confirms at once).
class LanguageScreen : public Page {
  Q_OBJECT
public:
  LanguageScreen(ProviderContainer &container, bool firstRun, QWidget *parent = nullptr);
  bool firstRun() const { return firstRun_; }
  const std::vector<LanguageRow *> &rows() const { return rows_; }

private:
  void showRows(AppLang current);

  ProviderContainer &container_;
  bool firstRun_;
  AppLang builtWith_ = AppLang::ko;
  QVBoxLayout *rowsBox_ = nullptr;
  std::vector<LanguageRow *> rows_;
  Subscription langSub_;
};

} // namespace parvel
