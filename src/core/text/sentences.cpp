/*
 * Splits text into sentence ranges for speech, finds the sentence at an offset, estimates speaking
 * time and guesses a text's language. splitSentences jumps from one line feed or terminator to the
 * next and cuts pieces that outgrow kSentenceCap. Its ranges are offsets into the original text,
 * in order and without overlap, which the binary search in sentenceIndexFor relies on. SpeechPace
 * keeps a running characters-per-second figure that observe and rescale adjust and timeFor reads.
 */
#include "core/text/sentences.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parvel {

namespace {

constexpr bool isTerminator(char16_t c) {
  switch (c) {
  case u'!':
  case u'?':
  case u'.':
  case u'\u2026':
  case u'\u3002':
  case u'\uFF01':
  case u'\uFF1F':
    return true;
  default:
    return false;
  }
}

// Closing quotation marks and brackets stay with the sentence they close.
constexpr bool isClosing(char16_t c) {
  switch (c) {
  case u'"':
  case u'\'':
  case u'\u201D':
  case u'\u2019':
  case u'\u300D':
  case u'\u300F':
  case u')':
  case u']':
  case u'\u3009':
  case u'\u300B':
  case u'\u3011':
    return true;
  default:
    return false;
  }
}

constexpr bool isSentenceSpace(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u'\u3000';
}

// A line feed or a terminator: everything else only counts towards the cap.
constexpr bool isSpecial(char16_t c) {
  return c == u'\n' || isTerminator(c);
}

// The first special character in [i, limit), or limit.
qsizetype nextSpecial(const char16_t *p, qsizetype i, qsizetype limit) {
#if defined(__SSE2__)
  // Must hold the same characters as isSpecial, or the vector loop and the scalar loop below would
  // split differently.
  static constexpr char16_t kSpecial[] = {u'\n',     u'!',      u'?',      u'.',
                                          u'\u2026', u'\u3002', u'\uFF01', u'\uFF1F'};
  __m128i sets[8];
  for (int j = 0; j < 8; ++j)
    sets[j] = _mm_set1_epi16(short(kSpecial[j]));
  // Loads eight units only while all lie before limit; the scalar loop takes the rest.
  for (; i + 8 <= limit; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    __m128i hit = _mm_cmpeq_epi16(x, sets[0]);
    for (int j = 1; j < 8; ++j)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi16(x, sets[j]));
    // The mask has two bits per 16-bit unit, hence the shift: a first hit in unit 2 sets bits 4
    // and 5, and 4 >> 1 is 2.
    if (const int mask = _mm_movemask_epi8(hit))
      return i + (__builtin_ctz(unsigned(mask)) >> 1);
  }
#endif
  for (; i < limit; ++i)
    if (isSpecial(p[i]))
      return i;
  return limit;
}

constexpr bool isAsciiDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

constexpr double clampPace(double v) {
  return std::clamp(v, 1.0, 40.0);
}

} // namespace

QString Sentence::toString() const {
  return QStringLiteral("Sentence(%1,%2)").arg(start).arg(end);
}

size_t qHash(const Sentence &s, size_t seed) noexcept {
  return qHashMulti(seed, s.start, s.end);
}

QList<Sentence> splitSentences(QStringView text) {
  const char16_t *p = reinterpret_cast<const char16_t *>(text.data());
  const qsizetype n = text.size();
  QList<Sentence> out;
  qsizetype start = 0;
  // Trims white space by moving the bounds and drops a piece that becomes empty, but advances
  // start either way.
  auto handOut = [&](qsizetype end) {
    qsizetype b = start, e = end;
    while (b < e && isSentenceSpace(p[b]))
      ++b;
    while (e > b && isSentenceSpace(p[e - 1]))
      --e;
    if (b < e)
      out.append(Sentence{b, e});
    start = end;
  };

  qsizetype i = 0;
  while (i < n) {
    // Ordinary characters run on until a line feed or terminator, or until
    // the one just taken made the piece too long.
    const qsizetype limit = std::min(n, std::max(i + 1, start + kSentenceCap + 1));
    const qsizetype k = nextSpecial(p, i, limit);
    if (k < limit) {
      i = k;
      const char16_t c = p[i];
      if (c == u'\n') {
        handOut(i);
        start = i + 1;
        ++i;
        continue;
      }
      // In "3.14" the point has digits on both sides and stays inside; in "3. " it ends the
      // sentence.
      if (c == u'.' && i > 0 && i + 1 < n && isAsciiDigit(p[i - 1]) && isAsciiDigit(p[i + 1])) {
        ++i; // a decimal point: part of the sentence, and not counted against the cap here
        continue;
      }
      // Takes the whole run of terminators, then the closing marks, so ?!" stays with its
      // sentence.
      qsizetype j = i + 1;
      while (j < n && isTerminator(p[j]))
        ++j;
      while (j < n && isClosing(p[j]))
        ++j;
      handOut(j);
      i = j;
      continue;
    }
    i = limit;
    if (i - start <= kSentenceCap)
      continue; // the end of the text
    // Too long: cut after the last white space so no word is split, else right here.
    qsizetype cut = i;
    for (qsizetype w = i - 1; w >= start; --w) {
      if (isSentenceSpace(p[w])) {
        cut = w + 1;
        break;
      }
    }
    // A forced cut never separates the halves of a surrogate pair.
    if (cut == i && cut < n && QChar::isHighSurrogate(p[cut - 1]) && QChar::isLowSurrogate(p[cut]))
      --cut;
    handOut(cut);
    // Goes back to the cut, so the text after it is scanned again as part of the next piece.
    i = cut;
  }
  // Hands out what remains when the text ends without a terminator.
  handOut(n);
  return out;
}

// Finds the first sentence ending after offset. With ranges 0..5 and 6..10, offset 5 gives index
// 1, and an offset past the end gives the last sentence. An empty list gives 0, which is no valid
// index.
qsizetype sentenceIndexFor(const QList<Sentence> &sentences, qint64 offset) {
  if (sentences.isEmpty())
    return 0;
  qsizetype low = 0, high = sentences.size() - 1;
  while (low < high) {
    const qsizetype mid = (low + high) / 2;
    if (offset < sentences[mid].end)
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

// Starts from 6 characters per second at rate 1, so rate 1.5 gives 9.
SpeechPace::SpeechPace(double rate) : charsPerSec_(clampPace(rate * 6)) {}

void SpeechPace::observe(qint64 chars, std::chrono::nanoseconds elapsed) {
  if (chars < 4)
    return;
  const double seconds =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
  if (!(seconds >= 0.05))
    return;
  const double sample = clampPace(double(chars) / seconds);
  // Early samples count for half, later ones for a fifth: from a pace of 6, a sample of 10 leads
  // to 8 at first and to 6.8 later.
  const double weight = samples_ < 4 ? 0.5 : 0.2;
  charsPerSec_ = clampPace(charsPerSec_ * (1 - weight) + sample * weight);
  ++samples_;
}

std::chrono::milliseconds SpeechPace::timeFor(qint64 chars) const {
  if (chars < 1)
    return std::chrono::milliseconds(0);
  // The clamp keeps the pace at 1 or more, so the division is sound: 30 characters at 6 per second
  // take 5000 ms.
  return std::chrono::milliseconds(std::llround(double(chars) / charsPerSec_ * 1000.0));
}

// Carries the learned pace over to a new rate: 8 at rate 1 becomes 12 at 1.5. Clamping can lose
// information, so going up and back down need not restore the old value.
void SpeechPace::rescale(double oldRate, double newRate) {
  if (oldRate > 0 && newRate > 0)
    charsPerSec_ = clampPace(charsPerSec_ * newRate / oldRate);
}

QString toString(SpeechLang lang) {
  switch (lang) {
  case SpeechLang::ko:
    return QStringLiteral("SpeechLang.ko");
  case SpeechLang::en:
    return QStringLiteral("SpeechLang.en");
  case SpeechLang::zh:
    return QStringLiteral("SpeechLang.zh");
  }
  return {};
}

SpeechLang dominantLanguage(QStringView text) {
  qsizetype han = 0, letters = 0;
  for (const QChar qc : text) {
    const char16_t c = qc.unicode();
    // A single Hangul character settles the answer, however much Han or Latin surrounds it.
    if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F))
      return SpeechLang::ko;
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF))
      ++han;
    else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
      ++letters;
  }
  // A tie between Han and Latin letters goes to Chinese. Kana is not counted at all.
  if (han > 0 && han >= letters)
    return SpeechLang::zh;
  if (letters > 0)
    return SpeechLang::en;
  // Reached when nothing was counted, as with empty text or digits alone.
  return SpeechLang::ko;
}

} // namespace parvel
