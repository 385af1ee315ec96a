/*
 * Turns the raw text of a speech failure into a short message for the reader: the raw text is
 * logged first, then a fixed table of beginnings is searched and the matching row's Korean source
 * goes through tr.
 */
#include "data/tts/speech_errors.h"

#include "core/i18n/tr.h"
#include "core/util/app_log.h"

#include <array>
#include <utility>

namespace parvel {

QString speechFailureText(const QString &raw) {
  appLogf(QStringLiteral("TTS failure: %1"), raw);
  // Beginnings of the engines' own texts (the system's, Qt's flite and
  // speech-dispatcher plug-ins), each with what the reader is told.
  static const std::array<std::pair<const char *, const char *>, 12> known{{
      {kSpeechNoEngine, "음성 합성 엔진이 없습니다"},
      {kSpeechDidNotStart, "음성 엔진이 응답하지 않습니다"},
      {kSpeechStalled, "음성 엔진이 응답하지 않습니다"},
      {kSpeechDaemonGone, "음성 엔진이 응답하지 않습니다"},
      {kSpeechSilentEnd, "소리가 나지 않습니다"},
      {kSpeechAudioLost, "오디오 출력이 끊겼습니다"},
      {kSpeechRestartNeeded, "오디오 출력이 끊긴 뒤에는 Parvel을 다시 시작해야 합니다"},
      {"No audio device", "오디오 장치가 없습니다"},
      {"Audio device does not support", "오디오 장치가 없습니다"},
      {"Connection to speech-dispatcher failed", "음성 엔진에 연결하지 못했습니다"},
      {"Found no modules", "설치된 음성이 없습니다"},
      {"Found only the dummy module", "설치된 음성이 없습니다"},
  }};
  // The first matching row wins, so a beginning that another row extends must stand after it.
  // Whatever follows the beginning is ignored, and an empty text falls through to the general
  // message.
  for (const auto &[prefix, text] : known)
    if (raw.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
      return tr(QString::fromUtf8(text));
  return tr(QStringLiteral("음성 엔진 오류"));
}

} // namespace parvel
