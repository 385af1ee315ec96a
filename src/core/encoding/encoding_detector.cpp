/*
 * Guesses the text encoding of a byte buffer from its bytes alone. The detect method tries the
 * most telling evidence first and returns as soon as one check decides: a byte order mark, then
 * the share of zero bytes, then UTF-8 validity. Only input that fails all three is scored as
 * CP949, GBK and Big5, ranked beside small fixed marks for UTF-8 and Latin-1. The scorers share
 * one walk over the byte pairs and count byte ranges instead of decoding, so a score is a
 * heuristic weight, not a probability.
 */
#include "core/encoding/encoding_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parvel {

QString EncodingCandidate::toString() const {
  return encoding + QLatin1Char('(') + QString::number(confidence, 'f', 2) + QLatin1Char(')');
}

namespace {

const uchar *bytesOf(QByteArrayView v) {
  return reinterpret_cast<const uchar *>(v.data());
}

// One walk over the sample shared by the double-byte scorers: `pair(lead,
// trail)` returns whether the pair is valid (and counts it).
template <typename PairFn> void walkPairs(QByteArrayView sample, qint64 &pairs, qint64 &bad, PairFn &&pair) {
  const uchar *p = bytesOf(sample);
  const qsizetype n = sample.size();
  qsizetype i = 0;
  while (i < n) {
    const uchar b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A high byte at the very end counts neither way, since the sample may have been cut inside a
    // pair.
    if (i + 1 >= n)
      break;
    if (pair(b, p[i + 1])) {
      ++pairs;
      i += 2;
    } else {
      // Step one byte, not two: the rejected second byte may itself be ASCII or the lead of a
      // valid pair.
      ++bad;
      ++i;
    }
  }
}

// One bad byte weighs as much as eight valid pairs: 92 pairs with 1 bad byte give 92 / 100 = 0.92.
// Callers return early on zero pairs, which with no bad bytes would divide zero by zero.
double baseScore(qint64 pairs, qint64 bad) {
  return double(pairs) / double(pairs + 8 * bad);
}

} // namespace

std::optional<QString> EncodingDetector::detectBom(QByteArrayView bytes) {
  const uchar *p = bytesOf(bytes);
  if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
    return QStringLiteral("utf-8");
  if (bytes.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE)
    return QStringLiteral("utf-16le");
  if (bytes.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF)
    return QStringLiteral("utf-16be");
  return std::nullopt;
}

EncodingDetector::ZeroByteStats EncodingDetector::zeroByteStats(QByteArrayView sample) {
  const qsizetype n = std::min(kZeroStatsSize, sample.size());
  if (n == 0)
    return {};
  const uchar *p = bytesOf(sample);
  qint64 even = 0, odd = 0;
  for (qsizetype i = 0; i + 1 < n; i += 2) {
    even += p[i] == 0;
    odd += p[i + 1] == 0;
  }
  if (n % 2)
    even += p[n - 1] == 0;
  const double half = double(n) / 2.0;
  return {double(even) / half, double(odd) / half, double(even + odd) / double(n)};
}

EncodingDetector::Utf8Check EncodingDetector::validateUtf8(QByteArrayView sample) {
  const uchar *p = bytesOf(sample);
  const qsizetype n = sample.size();
  Utf8Check r;
  qsizetype i = 0;
  while (i < n) {
    // Skip ASCII eight bytes at a time.
    while (i + 8 <= n) {
      // On a hit i stays put, and the outer loop steps singly over any ASCII before the high byte.
      quint64 w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull)
        break;
      i += 8;
    }
    if (i >= n)
      break;
    const uchar b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int more;
    // Bounds for the second byte only. The narrowed cases refuse overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4).
    uchar lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b == 0xE0) {
      more = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      more = 2;
    } else if (b == 0xED) {
      more = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      more = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      more = 3;
    } else if (b == 0xF4) {
      more = 3, hi = 0x8F;
    } else {
      r.valid = false;
      r.validPrefixFraction = double(i) / double(n);
      return r;
    }
    if (i + more >= n)
      return r; // cut by the end of the sample: no error
    bool ok = p[i + 1] >= lo && p[i + 1] <= hi;
    for (int k = 2; ok && k <= more; ++k)
      ok = p[i + k] >= 0x80 && p[i + k] <= 0xBF;
    if (!ok) {
      r.valid = false;
      r.validPrefixFraction = double(i) / double(n);
      return r;
    }
    ++r.multiByteSequences;
    i += more + 1;
  }
  return r;
}

double EncodingDetector::scoreCp949(QByteArrayView sample) {
  qint64 pairs = 0, bad = 0, hangul = 0, high = 0, low = 0;
  walkPairs(sample, pairs, bad, [&](uchar l, uchar t) {
    if (l < 0x81 || l > 0xFE)
      return false;
    if (!((t >= 0x41 && t <= 0x5A) || (t >= 0x61 && t <= 0x7A) || (t >= 0x81 && t <= 0xFE)))
      return false;
    // Leads B0 to C8 with a trail from A1 hold the common Hangul syllables. With 100 valid pairs,
    // 80 of them here and 20 with higher leads, the score is 0.87 * 0.55, about 0.48.
    hangul += l >= 0xB0 && l <= 0xC8 && t >= 0xA1;
    high += l > 0xC8;
    low += t < 0xA1;
    return true;
  });
  if (pairs == 0)
    return 0;
  double s = baseScore(pairs, bad) * (0.35 + 0.65 * double(hangul) / double(pairs));
  if (double(high) / double(pairs) > 0.15)
    s *= 0.55;
  if (double(low) / double(pairs) > 0.15)
    s *= 0.6;
  return std::clamp(s, 0.0, 1.0);
}

double EncodingDetector::scoreGbk(QByteArrayView sample) {
  qint64 pairs = 0, bad = 0, core = 0, high = 0, low = 0;
  walkPairs(sample, pairs, bad, [&](uchar l, uchar t) {
    if (l < 0x81 || l > 0xFE || t < 0x40 || t > 0xFE || t == 0x7F)
      return false;
    core += l >= 0xB0 && l <= 0xF7 && t >= 0xA1;
    // High leads count against CP949 but in favour here, which helps tell the two apart. The bonus
    // peaks at 1.3 once a third of the pairs have one, and can push the product past 1, hence the
    // clamp.
    high += l > 0xC8;
    low += t < 0xA1;
    return true;
  });
  if (pairs == 0)
    return 0;
  const double np = double(pairs);
  double s = baseScore(pairs, bad) * (0.3 + 0.55 * double(core) / np) *
             (0.7 + 0.6 * std::min(1.0, 3.0 * double(high) / np));
  if (double(low) / np > 0.15)
    s *= 0.6;
  return std::clamp(s, 0.0, 1.0);
}

double EncodingDetector::scoreBig5(QByteArrayView sample) {
  qint64 pairs = 0, bad = 0, common = 0, low = 0;
  walkPairs(sample, pairs, bad, [&](uchar l, uchar t) {
    if (l < 0x81 || l > 0xFE || !((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE)))
      return false;
    common += l >= 0xA4 && l <= 0xC6;
    // Low trails are ordinary in Big5, so they raise this score where they lower the other two;
    // without any, it cannot pass 0.4.
    low += t <= 0x7E;
    return true;
  });
  if (pairs == 0)
    return 0;
  const double np = double(pairs);
  const double s = baseScore(pairs, bad) * (0.35 + 0.45 * double(common) / np) *
                   (0.5 + 1.4 * std::min(0.45, double(low) / np));
  return std::clamp(s, 0.0, 1.0);
}

EncodingDetection EncodingDetector::detect(QByteArrayView bytes) {
  if (bytes.isEmpty())
    return {QStringLiteral("utf-8"), 1.0, {{QStringLiteral("utf-8"), 1.0}}};
  if (auto bom = detectBom(bytes))
    return {*bom, 1.0, {{*bom, 1.0}}};

  const QByteArrayView sample = bytes.first(std::min(bytes.size(), kSampleSize));

  // Must come before the UTF-8 check: a zero byte is valid UTF-8, so ASCII text stored as UTF-16
  // would pass there.
  const ZeroByteStats z = zeroByteStats(sample);
  if (z.overallRatio > 0.05) {
    const bool le = z.oddRatio >= z.evenRatio;
    const double diff = std::abs(z.oddRatio - z.evenRatio);
    // A difference of 0.2 gives 0.79 for the chosen order and 0.59 for the other.
    const double conf = std::min(0.95, 1.2 * diff + 0.55);
    const QString chosen = le ? QStringLiteral("utf-16le") : QStringLiteral("utf-16be");
    const QString other = le ? QStringLiteral("utf-16be") : QStringLiteral("utf-16le");
    return {
        chosen, conf, {{chosen, conf}, {other, std::max(0.0, conf - diff)}, {QStringLiteral("latin1"), 0.1}}};
  }

  const Utf8Check u = validateUtf8(sample);
  if (u.valid) {
    const double c = u.multiByteSequences == 0 ? 1.0 : 0.99;
    return {QStringLiteral("utf-8"), c, {{QStringLiteral("utf-8"), c}}};
  }

  QList<EncodingCandidate> cands = {
      {QStringLiteral("cp949"), scoreCp949(sample)},
      {QStringLiteral("gbk"), scoreGbk(sample)},
      {QStringLiteral("big5"), scoreBig5(sample)},
      {QStringLiteral("utf-8"), 0.3 * u.validPrefixFraction},
      {QStringLiteral("latin1"), 0.15},
  };
  // Stable, so equal scores keep the order listed above.
  std::stable_sort(cands.begin(), cands.end(), [](const EncodingCandidate &a, const EncodingCandidate &b) {
    return a.confidence > b.confidence;
  });
  // A narrow win lowers the reported confidence: 0.80 against 0.70 is reported as 0.52, while the
  // candidate list keeps the unscaled scores.
  const double margin = cands[0].confidence - cands[1].confidence;
  const double factor = margin >= 0.12 ? 1.0 : 0.65;
  return {cands[0].encoding, std::clamp(cands[0].confidence * factor, 0.0, 1.0), cands};
}

} // namespace parvel
