#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstddef>

namespace parvel {

// A spoken piece of a text: [start, end) in UTF-16 code units.
struct Sentence {
  qint64 start = 0;
  qint64 end = 0;

  friend bool operator==(const Sentence &, const Sentence &) = default;
  QString toString() const;
};

size_t qHash(const Sentence &s, size_t seed = 0) noexcept;

// Longest piece before a forced cut.
inline constexpr qint64 kSentenceCap = 400;

// Cuts a text into the sentences read aloud one at a time, in text order. One
// pass, no regular expressions; meant for a background job over a whole book.
QList<Sentence> splitSentences(QStringView text);

// The first sentence whose end lies beyond offset, or the last one; 0 when empty.
qsizetype sentenceIndexFor(const QList<Sentence> &sentences, qint64 offset);

// Running estimate of the engine's speaking speed in characters per second.
class SpeechPace {
public:
  explicit SpeechPace(double rate);

  double charsPerSec() const { return charsPerSec_; }
  int samples() const { return samples_; }

  // elapsed is taken in whole milliseconds.
  void observe(qint64 chars, std::chrono::nanoseconds elapsed);
  std::chrono::milliseconds timeFor(qint64 chars) const;
  void rescale(double oldRate, double newRate);

private:
  double charsPerSec_;
  int samples_ = 0;
};

enum class SpeechLang { ko, en, zh };

// "SpeechLang.ko" and so on.
QString toString(SpeechLang lang);

// The speech language of a sentence: any Hangul wins, then Han over Latin letters.
SpeechLang dominantLanguage(QStringView text);

} // namespace parvel
