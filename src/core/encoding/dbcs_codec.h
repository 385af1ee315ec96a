#pragma once

#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace parvel {

// The double-byte code pages, decoded through tables that are read once from
// ICU's converters and are immutable afterwards. A lookup per byte pair lets
// the lenient decode be one linear pass that restarts right after the first
// byte of any sequence that does not decode.
enum class DbcsCodePage { cp949, gbk, big5 };

class DbcsTable {
public:
  enum Kind : uchar { Invalid, Single, Lead };
  static constexpr char16_t kUnmapped = 0xFFFF;

  // Built on first use; safe to share between threads afterwards.
  static const DbcsTable &get(DbcsCodePage page);
  static const char *icuName(DbcsCodePage page);

  // Lenient: a byte that starts no valid sequence becomes U+FFFD and the next
  // byte is examined afresh. `hadErrors` (optional) tells whether that happened.
  QString decodeLossy(QByteArrayView bytes, bool *hadErrors = nullptr) const;
  // The lenient decode into `out`, which has room for bytes.size() units;
  // returns the units written. `hadErrors` (optional) is set when a U+FFFD
  // was put in and left alone otherwise.
  qsizetype decodeLossyInto(QByteArrayView bytes, char16_t *out, bool *hadErrors = nullptr) const;
  // None at the first invalid byte or unmapped pair; its position goes to `errorAt`.
  std::optional<QString> decodeStrict(QByteArrayView bytes, qsizetype *errorAt = nullptr) const;

private:
  explicit DbcsTable(DbcsCodePage page);
  qsizetype decodeInto(const uchar *s, qsizetype n, char16_t *out, bool strict, qsizetype *errorAt,
                       bool *hadErrors) const;

  std::array<uchar, 256> kind_{};
  std::array<char16_t, 256> single_{};
  std::vector<char16_t> pair_; // lead * 256 + trail
  bool asciiIdentity_ = false; // every byte below 0x80 stands for itself
};

} // namespace parvel
