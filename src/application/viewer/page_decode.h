#pragma once
// Decoding one page image at the size it is shown, off the GUI thread: the
// decoder scales while it reads (a JPEG's DCT scaling), so a 2000 × 3000 page
// shown 1080 px wide never exists at full size in memory.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace parvel {

// Decoded pages larger than this many pixels are scaled down to it.
inline constexpr qint64 kMaxDecodedPixels = qint64(48) * 1024 * 1024;

// How the decoded size follows the box: inside it, at its width, or at its height.
enum class DecodeFit { inside, width, height };

// The size an image of `natural` size takes in the box under the fit (never
// upscaled beyond the box, aspect kept, capped at kMaxDecodedPixels).
QSize decodedSize(QSize natural, QSize box, DecodeFit fit);

// The first frame at its decoded size; a null image when the bytes cannot be
// decoded. Safe on any thread.
QImage decodePageImage(const QByteArray &bytes, QSize box, DecodeFit fit);

// The image's natural size from its header, invalid when unknown.
QSize pageImageSize(const QByteArray &bytes);

} // namespace parvel
