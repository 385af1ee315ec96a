/*
 * Decodes a page's bytes into an image no larger than its box and fit call for. decodePageImage
 * reads the header first, lets decodedSize pick the target, asks the reader for a reduced decode
 * where it can, and scales the result to the exact target. Sizes are reckoned as the page is seen,
 * after its rotation, and turned back only for the reader.
 */
#include "application/viewer/page_decode.h"

#include "data/local/formats/images/jpeg_reduction.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

namespace parvel {

QSize decodedSize(QSize natural, QSize box, DecodeFit fit) {
  if (natural.isEmpty() || box.isEmpty())
    return natural;
  double scale = 1.0;
  const double sx = double(box.width()) / natural.width();
  const double sy = double(box.height()) / natural.height();
  switch (fit) {
  case DecodeFit::inside:
    // The tighter side decides: 4000x6000 in a 1000x1200 box takes min(0.25, 0.2) and gives
    // 800x1200.
    scale = std::min(sx, sy);
    break;
  case DecodeFit::width:
    scale = sx;
    break;
  case DecodeFit::height:
    scale = sy;
    break;
  }
  // Decoding larger than the source gains nothing; the painter scales up.
  scale = std::min(scale, 1.0);
  double w = natural.width() * scale;
  double h = natural.height() * scale;
  if (w * h > double(kMaxDecodedPixels)) {
    // The root spreads the cut over both sides: at four times the limit each side is halved, and
    // the proportions stay.
    const double cap = std::sqrt(double(kMaxDecodedPixels) / (w * h));
    w *= cap;
    h *= cap;
  }
  return QSize(std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))));
}

QSize pageImageSize(const QByteArray &bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // The size as stored, before any rotation; invalid when the header cannot be read.
  return reader.size();
}

QImage decodePageImage(const QByteArray &bytes, QSize box, DecodeFit fit) {
  if (bytes.isEmpty())
    return QImage();
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  QSize natural = reader.size();
  if (!natural.isValid())
    return QImage(); // no header: nothing a decoder could bound
  const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
  if (turned)
    natural.transpose();
  const QSize target = decodedSize(natural, box, fit);
  if (target != natural) {
    QSize asked = target;
    if (reader.format() == "jpeg")
      asked = jpegReducedSize(natural, target);
    if (asked.isValid()) {
      // The reader scales before it applies the rotation, so it needs the size in the stored
      // orientation.
      if (turned)
        asked.transpose();
      reader.setScaledSize(asked);
    }
  }
  QImage image = reader.read();
  if (image.isNull())
    return image;
  if (image.size() != target)
    image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                          : QImage::Format_RGB32);
  return image;
}

} // namespace parvel
