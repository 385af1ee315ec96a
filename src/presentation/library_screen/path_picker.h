#pragma once
// The folder and file pickers of the library tabs, behind one small
// interface so tests can answer them; the application uses Qt's dialogs.

#include "application/providers/provider_container.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace parvel {

class PathPicker {
public:
  virtual ~PathPicker() = default;
  // None when cancelled. An empty title shows the dialog without one.
  virtual QCoro::Task<std::optional<QString>> pickFolder(QWidget *parent, QString title) = 0;
  virtual QCoro::Task<std::optional<QString>> pickFile(QWidget *parent, QString title) = 0;
};

// QFileDialog, opened with open() and awaited.
class DialogPathPicker : public PathPicker {
public:
  QCoro::Task<std::optional<QString>> pickFolder(QWidget *parent, QString title) override;
  QCoro::Task<std::optional<QString>> pickFile(QWidget *parent, QString title) override;
};

extern const Provider<std::shared_ptr<PathPicker>> pathPickerProvider;

} // namespace parvel
