#include "data/platform/file_manager_reveal.h"

#include "core/util/native_names.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>

namespace parvel {

namespace {

// A file URI of the exact bytes of a path: a name that is not UTF-8 keeps its
// bytes percent-encoded, where QUrl would replace them. What is left as it
// is matches QUrl's own encoding of a path.
QByteArray fileUriOf(QStringView path) {
  return "file://" + nativePath(path).toPercentEncoding("/!$&'()*+,;=:@");
}

} // namespace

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
  call << QStringList{QString::fromLatin1(fileUriOf(path))} << QString();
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
  // The parent by its text, not through QFileInfo, which would not keep
  // bytes that are not UTF-8.
  const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
  const qsizetype slash = absolute.lastIndexOf(u'/');
  const QString parent = slash > 0 ? absolute.left(slash) : QStringLiteral("/");
  openFolder_(QUrl::fromEncoded(fileUriOf(parent), QUrl::StrictMode));
  emit revealed(path, false);
}

} // namespace parvel
