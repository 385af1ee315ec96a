#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace parvel {

struct EncodingCandidate {
  QString encoding;
  double confidence = 0;

  // "cp949(0.87)"
  QString toString() const;
  bool operator==(const EncodingCandidate &) const = default;
};

struct EncodingDetection {
  QString encoding;
  double confidence = 0;
  // Best first; the first carries `encoding` with its raw score.
  QList<EncodingCandidate> candidates;

  bool operator==(const EncodingDetection &) const = default;
};

// Guesses the encoding id of a byte string. Stateless; never fails; reads at
// most the first MiB.
class EncodingDetector {
public:
  static constexpr qsizetype kSampleSize = 1048576;
  static constexpr qsizetype kZeroStatsSize = 65536;

  static EncodingDetection detect(QByteArrayView bytes);

  // The steps of detect, open for tests.
  struct ZeroByteStats {
    double evenRatio = 0;
    double oddRatio = 0;
    double overallRatio = 0;
  };
  struct Utf8Check {
    qint64 multiByteSequences = 0;
    bool valid = true;
    double validPrefixFraction = 1.0;
  };

  static std::optional<QString> detectBom(QByteArrayView bytes);
  static ZeroByteStats zeroByteStats(QByteArrayView sample);
  static Utf8Check validateUtf8(QByteArrayView sample);
  static double scoreCp949(QByteArrayView sample);
  static double scoreGbk(QByteArrayView sample);
  static double scoreBig5(QByteArrayView sample);
};

} // namespace parvel
