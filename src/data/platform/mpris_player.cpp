/*
 * Makes speech visible and controllable over D-Bus through one exported object with two adaptors,
 * which read their properties from the player's fields and turn method calls into callbacks held
 * in commands_. State comes in through publishItem, publishState, clearItem and setBookOpen, which
 * store their fields first and then announce the values worked out from them. The object is
 * exported once at construction, but the bus name is held only while there is an item or an open
 * book, and signals go out only while it is held. A seek takes two steps: the request sets
 * seeking_, and a later publishState answers it.
 */
#include "data/platform/mpris_player.h"

#include "build_config.h"
#include "core/util/app_log.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace parvel {

namespace {

// One fixed path is the track id of whatever item is current; seekTo accepts a position only from
// a caller that names it.
const QString kTrackId = QStringLiteral("/org/mpris/MediaPlayer2/parvel/speech");

// org.mpris.MediaPlayer2: who the player is; it cannot be raised or quit.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ none)
  Q_PROPERTY(QStringList SupportedMimeTypes READ none)
public:
  explicit MprisRootAdaptor(MprisPlayer *parent) : QDBusAbstractAdaptor(parent) {}
  bool canQuit() const { return false; }
  bool canRaise() const { return false; }
  bool hasTrackList() const { return false; }
  QString identity() const { return QStringLiteral("Parvel"); }
  QString desktopEntry() const { return QString::fromLatin1(build::kAppId); }
  // Backs both list properties: no scheme or type is offered, in line with OpenUri doing nothing.
  QStringList none() const { return {}; }

public slots:
  void Raise() {}
  void Quit() {}
};

// org.mpris.MediaPlayer2.Player: the item and the controls speech answers.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate)
  Q_PROPERTY(double MinimumRate READ zero)
  Q_PROPERTY(double MaximumRate READ one)
  Q_PROPERTY(double Volume READ one)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ hasItem)
  Q_PROPERTY(bool CanGoPrevious READ hasItem)
  Q_PROPERTY(bool CanPlay READ canPlay)
  Q_PROPERTY(bool CanPause READ hasItem)
  Q_PROPERTY(bool CanSeek READ hasItem)
  Q_PROPERTY(bool CanControl READ yes)
public:
  explicit MprisPlayerAdaptor(MprisPlayer *parent) : QDBusAbstractAdaptor(parent), player_(parent) {}
  QString playbackStatus() const { return player_->playbackStatus(); }
  double one() const { return 1.0; }
  double zero() const { return 0.0; }
  double rate() const { return player_->rate(); }
  bool canPlay() const { return player_->canPlay(); }
  QVariantMap metadata() const { return player_->metadata(); }
  qlonglong position() const { return player_->positionUs(); }
  bool hasItem() const { return player_->hasItem(); }
  bool yes() const { return true; }

public slots:
  void Next() { player_->press(&TtsMediaCommands::next); }
  void Previous() { player_->press(&TtsMediaCommands::previous); }
  void Pause() { player_->press(&TtsMediaCommands::pause); }
  void PlayPause() { player_->press(&TtsMediaCommands::playPause); }
  void Stop() { player_->press(&TtsMediaCommands::stop); }
  void Play() { player_->press(&TtsMediaCommands::play); }
  // Speech moves to the sentence at the time asked for.
  void Seek(qlonglong offsetUs) { player_->seekBy(offsetUs); }
  void SetPosition(const QDBusObjectPath &track, qlonglong positionUs) {
    player_->seekTo(track.path(), positionUs);
  }
  void OpenUri(const QString &) {}

signals:
  // publishState sends this signal as a message it builds itself; the declaration lists it in the
  // interface.
  void Seeked(qlonglong position);

private:
  MprisPlayer *player_;
};

} // namespace

// Null only for an unconnected bus. If the export fails, the player still exists but never takes
// the name, since enterBus checks exported_.
std::shared_ptr<MprisPlayer> MprisPlayer::create(QDBusConnection bus) {
  if (!bus.isConnected())
    return nullptr;
  return std::make_shared<MprisPlayer>(bus);
}

MprisPlayer::MprisPlayer(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {
  // ExportAdaptors looks for adaptors among the object's children, so both are parented to this,
  // which also deletes them, and both are made before registerObject.
  new MprisRootAdaptor(this);
  new MprisPlayerAdaptor(this);
  exported_ = bus_.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAdaptors);
  if (!exported_)
    appLog(QStringLiteral("media session: the player object could not be exported"));
}

MprisPlayer::~MprisPlayer() {
  // The name goes before the object, so no client finds the name held with nothing behind it.
  if (registered_)
    bus_.unregisterService(QString::fromLatin1(kService));
  if (exported_)
    bus_.unregisterObject(QString::fromLatin1(kPath));
}

QString MprisPlayer::playbackStatus() const {
  if (!hasItem_)
    return QStringLiteral("Stopped");
  // An item kept while speech is stopped is the open book at its place, where
  // play goes on: paused, as the protocol has it. Stopped would say play
  // starts the item over, and its clients then read the position as 0.
  return active_ && playing_ ? QStringLiteral("Playing") : QStringLiteral("Paused");
}

QVariantMap MprisPlayer::metadata() const {
  if (!hasItem_)
    return {
        {QStringLiteral("mpris:trackid"),
         QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")))}};
  // The title and the length only: the book's text never leaves the process.
  return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kTrackId))},
          {QStringLiteral("xesam:title"), title_},
          {QStringLiteral("mpris:length"), qlonglong(duration_.count()) * 1000}};
}

// Moves together with playbackStatus: 1.0 exactly when that says Playing.
double MprisPlayer::rate() const {
  return hasItem_ && active_ && playing_ ? 1.0 : 0.0;
}

// An open book is enough: before any item exists the status is Stopped, yet Play can be pressed.
bool MprisPlayer::canPlay() const {
  return hasItem_ || bookOpen_;
}

void MprisPlayer::publishState(bool active, bool playing, std::chrono::milliseconds position) {
  // Stored before announcing, because playbackStatus() and rate() read these fields. Position is
  // left out of the map; clients read it on demand and get the last published value.
  active_ = active;
  playing_ = playing;
  position_ = position;
  announce({{QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Rate"), rate()},
            {QStringLiteral("CanPlay"), canPlay()},
            {QStringLiteral("CanPause"), hasItem_},
            {QStringLiteral("CanSeek"), hasItem_}});
  // The flag is cleared even when nothing is sent, so one request gets at most one Seeked, and
  // none if the item has gone meanwhile.
  if (std::exchange(seeking_, false) && hasItem_) {
    QDBusMessage seeked = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QString::fromLatin1(kPlayerInterface), QStringLiteral("Seeked"));
    // Carries the position speech has just reported, which may differ from the one asked for.
    seeked << positionUs();
    if (registered_)
      bus_.send(seeked);
  }
}

void MprisPlayer::seekTo(const QString &trackId, qlonglong positionUs) {
  // As the protocol has it: another item's position, or one outside the item, is ignored.
  if (!hasItem_ || trackId != kTrackId || positionUs < 0 || positionUs > qlonglong(duration_.count()) * 1000)
    return;
  // Set before the call, because the command may publish its new state before it returns. The end
  // itself is a valid target, and the division drops the remainder: 1'234'567 µs becomes 1234 ms.
  seeking_ = true;
  press(std::chrono::milliseconds(positionUs / 1000));
}

void MprisPlayer::seekBy(qlonglong offsetUs) {
  if (!hasItem_)
    return;
  // Counts from the last published position and stays inside the item: in a 10 s item at 8 s, +5 s
  // gives 10 s and -9 s gives 0.
  const qlonglong target =
      std::clamp<qlonglong>(positionUs() + offsetUs, 0, qlonglong(duration_.count()) * 1000);
  seeking_ = true;
  press(std::chrono::milliseconds(target / 1000));
}

// With no seek command set, no state will follow in answer, so the flag is taken back; otherwise a
// later, unrelated publishState would send Seeked.
void MprisPlayer::press(std::chrono::milliseconds seekTarget) {
  const auto f = commands_.seek;
  if (f)
    f(seekTarget);
  else
    seeking_ = false;
}

void MprisPlayer::publishItem(const QString &title, std::chrono::milliseconds duration) {
  // Compared before the fields are overwritten. Publishing the same title and duration again
  // announces nothing, unless the item had been cleared in between.
  const bool changed = !hasItem_ || title != title_ || duration != duration_;
  hasItem_ = true;
  title_ = title;
  duration_ = duration;
  // Must come before announce, which drops its signal while the name is not held.
  enterBus();
  if (changed)
    announce({{QStringLiteral("Metadata"), metadata()},
              {QStringLiteral("CanGoNext"), true},
              {QStringLiteral("CanGoPrevious"), true}});
}

void MprisPlayer::clearItem() {
  hasItem_ = false;
  title_.clear();
  duration_ = {};
  position_ = {};
  // Announced before leaveBus for the same reason: after it, clients would not hear that the item
  // is gone.
  announce({{QStringLiteral("Metadata"), metadata()},
            {QStringLiteral("PlaybackStatus"), playbackStatus()},
            {QStringLiteral("Rate"), rate()},
            {QStringLiteral("CanPlay"), canPlay()},
            {QStringLiteral("CanSeek"), false},
            {QStringLiteral("CanGoNext"), false},
            {QStringLiteral("CanGoPrevious"), false}});
  // While the book is open the player stays, so its play can start speech again.
  if (!bookOpen_)
    leaveBus();
}

void MprisPlayer::setBookOpen(bool open) {
  bookOpen_ = open;
  // On the bus while a book is open: the play key starts reading it.
  if (bookOpen_)
    enterBus();
  // Sits between entering and leaving so that both changes are heard: opening takes the name
  // first, closing gives it up last. An item still present keeps the name after the book closes.
  announce({{QStringLiteral("CanPlay"), canPlay()}});
  if (!bookOpen_ && !hasItem_)
    leaveBus();
}

// Does nothing when the name is already held. After a failure registered_ stays false, so the next
// publishItem or setBookOpen(true) tries again.
void MprisPlayer::enterBus() {
  if (registered_ || !exported_)
    return;
  registered_ = bus_.registerService(QString::fromLatin1(kService));
  if (!registered_)
    appLog(QStringLiteral("media session: the player name is taken"));
}

void MprisPlayer::leaveBus() {
  if (registered_) {
    bus_.unregisterService(QString::fromLatin1(kService));
    registered_ = false;
  }
}

void MprisPlayer::setCommands(TtsMediaCommands commands) {
  commands_ = std::move(commands);
}

void MprisPlayer::press(const std::function<void()> TtsMediaCommands::*command) {
  // Copied first: a command may replace the commands.
  const std::function<void()> f = commands_.*command;
  if (f)
    f();
}

// QtDBus does not report changes of adaptor properties by itself, so the signal is built here:
// interface, changed values, and an empty list of invalidated names.
void MprisPlayer::announce(const QVariantMap &changed) {
  if (!registered_)
    return;
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath),
                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                   QStringLiteral("PropertiesChanged"));
  signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
  bus_.send(signal);
}

} // namespace parvel

#include "mpris_player.moc"
