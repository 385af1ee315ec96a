#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

// UTF-8 in both directions with the replacement rules that decide book
// identities: malformed input becomes one U+FFFD per maximal subpart, and an
// unpaired surrogate is written as EF BF BD.
namespace parvel::utf8 {

// Lenient decode; `hadErrors` (optional) tells whether any U+FFFD was put in.
// A leading byte-order mark is not treated specially here.
QString decodeLossy(QByteArrayView bytes, bool *hadErrors = nullptr);

// The lenient decode into `out`, which has room for bytes.size() units;
// returns the units written. `hadErrors` (optional) is set when a U+FFFD was
// put in and left alone otherwise.
qsizetype decodeLossyInto(QByteArrayView bytes, char16_t *out, bool *hadErrors = nullptr);

// Strict decode; none on the first malformed sequence, whose start is put in
// `errorAt` when given.
std::optional<QString> decodeStrict(QByteArrayView bytes, qsizetype *errorAt = nullptr);

// The strict decode into `out`, which has room for bytes.size() units;
// returns the units written, or -1 on the first malformed sequence.
qsizetype decodeStrictInto(QByteArrayView bytes, char16_t *out);

// The decode without any vector path: what the functions above give, and
// what their vector path is checked against. Returns the units written into
// `out` (room for bytes.size() units), or -1 in strict mode at the first
// malformed sequence, whose start is put in `errorAt` when given.
qsizetype decodePortableInto(QByteArrayView bytes, char16_t *out, bool strict, qsizetype *errorAt = nullptr,
                             bool *hadErrors = nullptr);

// Encodes `text` and hands the bytes to `sink` in chunks of at most about
// `chunkSize` bytes, so that huge texts never need one UTF-8 copy.
void encodeChunked(QStringView text, const std::function<void(QByteArrayView)> &sink,
                   qsizetype chunkSize = 1 << 16);

QByteArray encode(QStringView text);

// Encodes from `pos` on into `out` as far as `capacity` (at least
// kMinEncodeCapacity) allows, never splitting a pair; advances `pos` and
// returns the bytes written.
inline constexpr qsizetype kMinEncodeCapacity = 64;
qsizetype encodeInto(QStringView text, qsizetype &pos, uchar *out, qsizetype capacity);

} // namespace parvel::utf8
