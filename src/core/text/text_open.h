#pragma once

#include "core/encoding/encoding_detector.h"
#include "core/text/text_index.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

// A plain-text file turned into its normalised text with identity and index.
struct OpenedText {
  QString text;
  QString encoding; // the id used for decoding ("epub"/"pdf" for extracted texts)
  EncodingDetection detection;
  QString hash; // contentHash(text)
  TextIndex index;
  bool looksBinary = false;

  // The detection is too unsure to open without asking (0.75 is enough).
  bool needsEncodingChoice() const { return detection.confidence < 0.75; }
};

// Files above this are refused before they are read whole.
inline constexpr qint64 kMaxTextFileBytes = qint64(1) << 30;

// Throws FormatError (translated) for a file of more than kMaxTextFileBytes.
void ensureOpenableSize(qint64 byteCount);

// Detects (always), decodes with the forced id or the detected one, normalises,
// hashes and indexes. Throws UnsupportedEncodingError for a forced id outside
// the supported list and FormatError for oversized input; damaged bytes never
// fail. Meant to run as a background job.
OpenedText openTextBytes(QByteArrayView bytes, const std::optional<QString> &forcedEncoding = std::nullopt);

// How openTextBytes splits its work; the defaults are what the application uses.
struct TextOpenTuning {
  qsizetype pieceBytes = 0; // 0: the default piece size
  int threads = 0;          // 0: the CPUs this process may use, at most eight
  // The input is not read again once a piece is done with, so its memory may
  // be handed back to the system (only for a buffer the caller owns and drops
  // afterwards).
  bool releaseInput = false;
};
OpenedText openTextBytesWith(QByteArrayView bytes, const std::optional<QString> &forcedEncoding,
                             const TextOpenTuning &tuning);

// Reads up to `size` bytes at `offset` into `out`; returns the bytes read,
// fewer only where the input ends. Throws on a failed read. Called from
// several threads at once.
using TextReadAt = std::function<qsizetype(qint64 offset, char *out, qsizetype size)>;

// The first bytes of an input, which decide its encoding, and what they
// were detected as. None when the input is shorter than it was said to be.
struct TextStreamHead {
  QByteArray bytes;
  EncodingDetection detection;
};
std::optional<TextStreamHead> readTextStreamHead(qint64 size, const TextReadAt &readAt);

// openTextBytesWith for an input of `size` bytes that is read piece by piece
// as the pieces are decoded, never all in memory; the result is the same.
// None when the input turned out not to be `size` bytes long. `head` is the
// input's, from readTextStreamHead, for a caller that looked at it already.
std::optional<OpenedText> openTextStreamWith(qint64 size, const TextReadAt &readAt,
                                             const TextStreamHead &head,
                                             const std::optional<QString> &forcedEncoding,
                                             const TextOpenTuning &tuning);
std::optional<OpenedText> openTextStreamWith(qint64 size, const TextReadAt &readAt,
                                             const std::optional<QString> &forcedEncoding,
                                             const TextOpenTuning &tuning);

// Drops one leading U+FEFF; CR LF and lone CR become LF. Without either the
// text comes back untouched (and uncopied when passed by move).
QString normalizeText(QString text);

// Lower-case hex SHA-256 of the UTF-8 form (an unpaired surrogate counts as U+FFFD).
QString contentHash(QStringView text);

// More than 5% control characters (but TAB, LF, CR) or U+FFFD in the first 4,096 units.
bool looksBinaryText(QStringView text);
inline constexpr qsizetype kBinaryProbeUnits = 4096;

} // namespace parvel
