#pragma once

#include <QString>

namespace parvel {

// Starting with the user's session.
class AutostartEntry {
public:
  virtual ~AutostartEntry() = default;
  // Never fails: anything unreadable counts as off.
  virtual bool isOn() const = 0;
  // Switching on fails with AppError when the entry cannot be written;
  // switching off ignores every failure (there may be nothing to remove).
  virtual void setOn(bool on) = 0;
};

// An XDG autostart entry whose command starts the application in the tray.
class XdgAutostartEntry final : public AutostartEntry {
public:
  // Defaults: the running executable and $XDG_CONFIG_HOME.
  explicit XdgAutostartEntry(QString executable = {}, QString configHome = {});

  QString filePath() const;
  bool isOn() const override;
  void setOn(bool on) override;

private:
  QString executable_;
  QString configHome_;
};

} // namespace parvel
