#pragma once
// Showing a file or folder in the desktop's file manager: the freedesktop
// FileManager1 interface's ShowItems, else the parent folder opened by the
// desktop's handler for folders.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace parvel {

class FileManagerReveal : public QObject {
  Q_OBJECT
public:
  static constexpr const char *kService = "org.freedesktop.FileManager1";
  static constexpr const char *kPath = "/org/freedesktop/FileManager1";
  static constexpr const char *kInterface = "org.freedesktop.FileManager1";

  using FolderOpener = std::function<bool(const QUrl &)>;
  // A null opener uses QDesktopServices::openUrl.
  explicit FileManagerReveal(QDBusConnection bus = QDBusConnection::sessionBus(),
                             FolderOpener openFolder = {}, QObject *parent = nullptr);

  // Asks the file manager to show the path and returns at once; when the call
  // fails (no such service, an error answer), the parent folder is opened.
  void reveal(const QString &path);

signals:
  // The request went out by ShowItems (true) or by the fallback (false).
  void revealed(const QString &path, bool byFileManager);

private:
  void fallBack(const QString &path);

  QDBusConnection bus_;
  FolderOpener openFolder_;
};

} // namespace parvel
