#include "data/platform/file_manager_reveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

namespace parvel {

FileManagerReveal::FileManagerReveal(QDBusConnection bus, FolderOpener openFolder, QObject *parent)
    : QObject(parent), bus_(std::move(bus)), openFolder_(std::move(openFolder)) {
  if (!openFolder_)
    openFolder_ = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
}

void FileManagerReveal::reveal(const QString &path) {
  if (!bus_.isConnected()) {
    fallBack(path);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10'000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *w) {
    w->deleteLater();
    if (w->isError())
      fallBack(path);
    else
      emit revealed(path, true);
  });
}

void FileManagerReveal::fallBack(const QString &path) {
  const QString parent = QFileInfo(path).absolutePath();
  openFolder_(QUrl::fromLocalFile(parent));
  emit revealed(path, false);
}

} // namespace parvel
