#pragma once

#include "application/reader/reader_load.h"
#include "presentation/reader/reader_view.h"
#include "presentation/ui/navigator.h"

#include <optional>

class QStackedLayout;

namespace parvel {

// The reading screen for text books. Pushed with the text the opener has
// just opened, or with the book alone (the screen opens the file itself);
// its result is the neighbouring unit to open next, or none.
class ReaderScreen : public Page {
  Q_OBJECT
public:
  ReaderScreen(ProviderContainer &providers, Book book, std::optional<ReaderText> preloaded = std::nullopt,
               std::optional<qint64> initialOffset = std::nullopt, bool showChrome = false,
               ReaderHooks hooks = {}, QWidget *parent = nullptr);
  ~ReaderScreen() override;

  enum class Stage { Loading, Reading, Failed };
  Stage stage() const { return stage_; }
  ReaderView *view() const { return view_; }

  // Closes the screen after the current event with the neighbour, or none.
  void popRoute(std::optional<FolderNeighbor> next = std::nullopt);
  // A fresh reader of the re-decoded text takes this one's place; whoever
  // opened this one gets the new one's result.
  void reopen(ReaderText text);
  // The same for a new book record (another encoding gives another identity).
  void reopen(Book book, ReaderText text);

  bool canPop() override;

signals:
  void stageChanged(Stage stage);

protected:
  void closing() override;

private:
  QCoro::Task<> load(std::optional<ReaderText> preloaded);
  void showFailure();

  ProviderContainer &providers_;
  ReaderHooks hooks_;
  Book book_;
  std::optional<qint64> initialOffset_;
  bool showChrome_;
  Stage stage_ = Stage::Loading;
  QStackedLayout *stack_;
  ReaderView *view_ = nullptr;
  bool allowPop_ = false;
};

} // namespace parvel
