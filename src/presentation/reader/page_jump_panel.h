#pragma once

#include "application/providers/provider_container.h"
#include "application/settings/reader_settings.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace parvel {

// Asks for a page within the reader's estimated page count. A valid page
// closes the sheet first and is then handed to onGo; anything else shows the
// range error and stays open.
class PageJumpPanel : public QWidget {
  Q_OBJECT
public:
  PageJumpPanel(ProviderContainer &providers, qint64 current, qint64 total,
                std::function<void(qint64 page)> onGo, QWidget *parent = nullptr);

  QLineEdit *field() const { return field_; }
  QPushButton *goButton() const { return go_; }
  // The error under the field; empty when none.
  QString errorText() const;

  void go();

protected:
  void showEvent(QShowEvent *event) override;

private:
  void applyTheme(ReaderThemeKind kind);

  qint64 total_;
  std::function<void(qint64)> onGo_;
  QLineEdit *field_;
  QLabel *error_;
  QPushButton *go_;
  Subscription settings_;
};

} // namespace parvel
