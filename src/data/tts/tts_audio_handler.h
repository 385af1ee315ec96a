#pragma once
// The media session of read-aloud: what the desktop shows as playing, and its
// transport controls. The controller publishes; presses come back as commands.

#include <QString>

#include <chrono>
#include <functional>

namespace parvel {

// What a press on the desktop's controls asks of speech.
struct TtsMediaCommands {
  std::function<void()> playPause;
  std::function<void()> play;
  std::function<void()> pause;
  std::function<void()> next;
  std::function<void()> previous;
  std::function<void()> stop;
  // To the sentence at this time of the item (the estimate its length and
  // position come from).
  std::function<void(std::chrono::milliseconds)> seek;
};

class TtsAudioHandler {
public:
  virtual ~TtsAudioHandler() = default;

  // Ready while active, else idle; playing or paused; the position in the
  // item. Only the title and these durations ever leave the process.
  virtual void publishState(bool active, bool playing, std::chrono::milliseconds position = {}) = 0;
  // The item shown as playing: the title and its estimated length.
  virtual void publishItem(const QString &title, std::chrono::milliseconds duration) = 0;
  virtual void clearItem() = 0;
  // A book that can be read aloud is open: the controls stay (and can start
  // speech again) while speech is stopped.
  virtual void setBookOpen(bool open) { (void)open; }
  // Where presses go; replaces the previous commands.
  virtual void setCommands(TtsMediaCommands commands) = 0;
};

} // namespace parvel
