#pragma once
// Read-aloud as a media player of the desktop (MPRIS on the session bus): the
// applets of GNOME and KDE, playerctl and media keys see the book title and
// the transport controls while speech has an item.

#include "data/tts/tts_audio_handler.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <memory>

namespace parvel {

class MprisPlayer : public QObject, public TtsAudioHandler {
  Q_OBJECT
public:
  // The player's name carries the application id, as sandboxed desktops require.
  static constexpr const char *kService = "org.mpris.MediaPlayer2.app.parvel.Parvel";
  static constexpr const char *kPath = "/org/mpris/MediaPlayer2";
  static constexpr const char *kPlayerInterface = "org.mpris.MediaPlayer2.Player";

  // The player on that bus; none when the bus cannot be reached.
  static std::shared_ptr<MprisPlayer> create(QDBusConnection bus = QDBusConnection::sessionBus());

  explicit MprisPlayer(QDBusConnection bus, QObject *parent = nullptr);
  ~MprisPlayer() override;

  void publishState(bool active, bool playing, std::chrono::milliseconds position = {}) override;
  void publishItem(const QString &title, std::chrono::milliseconds duration) override;
  void clearItem() override;
  void setBookOpen(bool open) override;
  void setCommands(TtsMediaCommands commands) override;

  // What the bus reads.
  QString playbackStatus() const;
  QVariantMap metadata() const;
  qlonglong positionUs() const { return qlonglong(position_.count()) * 1000; }
  bool hasItem() const { return hasItem_; }
  // 1.0 while speaking, else 0.0.
  double rate() const;
  bool canPlay() const;
  // Whether the player's name is held on the bus now.
  bool isRegistered() const { return registered_; }

  // A press from the bus.
  void press(const std::function<void()> TtsMediaCommands::*command);
  // SetPosition and Seek from the bus, in microseconds.
  void seekTo(const QString &trackId, qlonglong positionUs);
  void seekBy(qlonglong offsetUs);

private:
  void announce(const QVariantMap &changed);
  void press(std::chrono::milliseconds seekTarget);
  void leaveBus();

  QDBusConnection bus_;
  bool exported_ = false;
  bool registered_ = false;
  bool active_ = false;
  bool playing_ = false;
  bool hasItem_ = false;
  bool bookOpen_ = false;
  // A seek was asked for: the next state published answers it with Seeked.
  bool seeking_ = false;
  QString title_;
  std::chrono::milliseconds duration_{0};
  std::chrono::milliseconds position_{0};
  TtsMediaCommands commands_;
};

} // namespace parvel
