#pragma once
// What the explorer tab shares beyond itself: the process-wide clipboard of
// copied or cut paths and the desktop's file manager.

#include "application/providers/provider_container.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

namespace parvel {
class FileManagerReveal;
}

namespace parvel::explorer {

struct ClipboardValue {
  bool cut = false;  // else a copy
  QStringList paths; // never empty
};

// Lives for the whole process (not stored), outlives every tab.
class Clipboard : public QObject {
  Q_OBJECT
public:
  static Clipboard &instance();
  const std::optional<ClipboardValue> &value() const { return value_; }
  int count() const { return value_ ? int(value_->paths.size()) : 0; }
  bool holds(const QString &path) const { return value_ && value_->paths.contains(path); }
  void set(bool cut, const QStringList &paths);
  void clear();

signals:
  void changed();

private:
  std::optional<ClipboardValue> value_;
};

extern const Provider<std::shared_ptr<FileManagerReveal>> fileManagerRevealProvider;

} // namespace parvel::explorer
