#include "data/platform/system_color_scheme.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

namespace parvel {

SystemColorScheme::SystemColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent), bus_(std::move(bus)) {}

void SystemColorScheme::start() {
  if (!bus_.isConnected())
    return;
  // The slot takes the whole message: QtDBus then hands over any signature,
  // and the arguments are checked here rather than dropped unseen.
  const bool subscribed =
      bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                   QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QDBusMessage)));
  if (!subscribed)
    qWarning().noquote() << "colour scheme: cannot follow the desktop portal:" << bus_.lastError().message();
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                     QString::fromLatin1(kInterface), QStringLiteral("Read"));
  call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
    w->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *w;
    // A change that arrived meanwhile is newer than this answer.
    if (!reply.isError() && !preference_)
      take(reply.value().variant());
  });
}

void SystemColorScheme::onSettingChanged(const QDBusMessage &message) {
  const QList<QVariant> args = message.arguments();
  if (args.size() != 3 || args[0].toString() != QLatin1String(kNamespace) ||
      args[1].toString() != QLatin1String(kKey))
    return;
  take(args[2]);
}

void SystemColorScheme::take(QVariant value) {
  // "Read" wraps the value in one more variant than "SettingChanged" does.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = qvariant_cast<QDBusVariant>(value).variant();
  bool ok = false;
  const uint v = value.toUInt(&ok);
  const ColorSchemePreference p = !ok || v > 2 ? ColorSchemePreference::none : ColorSchemePreference(int(v));
  if (preference_ == p)
    return;
  preference_ = p;
  emit changed(p);
}

} // namespace parvel
