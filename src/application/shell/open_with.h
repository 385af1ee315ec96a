#pragma once

#include <QStringList>

#include <memory>

namespace parvel {

class FileAssociation;
class ProviderContainer;

// The application's place in the desktop's open-with lists, as the home
// screen's settings menu shows and changes it; never the default program.
class OpenWithEntry {
public:
  explicit OpenWithEntry(ProviderContainer &ref);
  ~OpenWithEntry();

  // False where the desktop has no such lists: the menu offers nothing then.
  bool available() const { return association_ != nullptr; }
  bool registered() const;
  // Registered, but for another executable (the application was moved).
  bool stale() const;
  // Fails with AppError; nothing is announced then.
  void registerTypes();
  // Fails only when an existing registration cannot be removed.
  void unregisterTypes();

  // The endings and the MIME types offered.
  static QStringList extensions();
  static QStringList mimeTypes();
  // The name of the desktop entry a registration writes (and xdg-mime takes).
  static QString entryFileName();

private:
  std::shared_ptr<FileAssociation> association_;
};

} // namespace parvel
