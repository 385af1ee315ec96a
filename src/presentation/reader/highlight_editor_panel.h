#pragma once
// The highlight editor of a selection: colour swatches, the memo, delete, and
// the dictionary card of the pressed word. Each half follows its reader setting.

#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"
#include "domain/models/dict_section.h"
#include "presentation/reader/reader_panels.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace parvel {

class HighlightSwatch;

class HighlightEditorPanel : public QWidget {
  Q_OBJECT
public:
  HighlightEditorPanel(ProviderContainer &providers, HighlightEditorArgs args, QWidget *parent = nullptr);

  // The colour the editor answers with: the one given, unless a swatch was picked.
  int color() const { return picked_.value_or(args_.color); }
  bool dictLoading() const { return dictLoading_; }
  const std::optional<DictResult> &dictResult() const { return dict_; }

private:
  QCoro::Task<> runDict();
  void rebuildCard();
  void applyTheme(ReaderThemeKind kind);
  void pick(int index);
  void answer(bool deleted);

  ProviderContainer &providers_;
  HighlightEditorArgs args_;
  std::optional<int> picked_;
  std::optional<DictResult> dict_;
  bool dictLoading_ = false;
  std::optional<QString> dictMessage_;
  ReaderThemeKind theme_ = ReaderThemeKind::light;

  QVBoxLayout *cardColumn_ = nullptr;
  QWidget *card_ = nullptr;
  QList<HighlightSwatch *> swatches_;
  QPlainTextEdit *memo_ = nullptr;
  Subscription settings_;
};

} // namespace parvel
