#pragma once

#include "core/util/errors.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace parvel {

// An encoding id outside the supported list; the message is translated.
class UnsupportedEncodingError : public AppError {
public:
  using AppError::AppError;
};

// Bytes that a strict decoder rejects. Internal: the lenient decode never
// lets it out.
class DecodeError : public AppError {
public:
  DecodeError(const QString &encoding, qsizetype offset);
  qsizetype offset() const { return offset_; }

private:
  qsizetype offset_;
};

// Bytes to text for the system's encoding ids. Stateless.
class TextCodecs {
public:
  // "utf-8", "utf-16le", "utf-16be", "cp949", "gbk", "big5", "latin1".
  static const QStringList &encodingIds();
  static bool isSupported(QStringView id);

  // Lenient: never fails for a supported id (damage becomes U+FFFD); throws
  // UnsupportedEncodingError otherwise.
  static QString decode(QByteArrayView bytes, QStringView id);
  // Throws DecodeError on malformed "utf-8", "cp949", "gbk" or "big5" input;
  // for the other ids it is decode.
  static QString decodeStrict(QByteArrayView bytes, QStringView id);
  // The label shown to the user; any other id is returned as it is.
  static QString displayName(QStringView id);
  // The first kPreviewBytes decoded leniently, without a U+FFFD left by the cut.
  static QString preview(QByteArrayView bytes, QStringView id);

  static constexpr qsizetype kPreviewBytes = 600;

  // Code units as they stand (unpaired surrogates included); a mark of the
  // requested order is skipped, a trailing odd byte ignored.
  static QString decodeUtf16(QByteArrayView bytes, bool littleEndian);
};

} // namespace parvel
