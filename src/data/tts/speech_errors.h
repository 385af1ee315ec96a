#pragma once

#include <QString>

namespace parvel {

// Why speech failed, as the reader is told it in the UI language. The engine's
// or the system's own text (English, from the plug-in or the platform) goes to
// the log; a text not known here is told as a general engine failure.
QString speechFailureText(const QString &raw);

// The texts this system itself reports at the engine's edge.
inline constexpr const char *kSpeechNoEngine = "no text-to-speech engine";
inline constexpr const char *kSpeechDidNotStart = "the speech engine did not start speaking";
inline constexpr const char *kSpeechSilentEnd = "the speech engine ended the sentence without speaking it";
inline constexpr const char *kSpeechAudioLost = "the sound server went away";
inline constexpr const char *kSpeechStalled = "the speech engine stopped answering";
inline constexpr const char *kSpeechDaemonGone = "the speech-dispatcher daemon went away";
inline constexpr const char *kSpeechRestartNeeded =
    "flite is kept out since its sound server went away earlier in this process";

} // namespace parvel
