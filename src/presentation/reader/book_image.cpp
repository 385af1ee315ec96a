/*
 * Leaves raster formats to QImage and renders SVG onto a transparent image measured in device
 * pixels.
 */
#include "presentation/reader/book_image.h"

#include "application/viewer/page_decode.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace parvel {

bool looksLikeSvg(const QByteArray &bytes) {
  if (bytes.startsWith("\x1f\x8b"))
    return true; // svgz; the renderer decides
  // Only the first 4096 bytes are searched; ":svg" finds a root element with a namespace prefix.
  const QByteArray head = bytes.left(4096);
  return head.contains("<svg") || head.contains(":svg");
}

QImage decodeBookImage(const QByteArray &bytes, QSizeF box, qreal devicePixelRatio) {
  if (!looksLikeSvg(bytes))
    return QImage::fromData(bytes);
  QSvgRenderer svg(bytes);
  if (!svg.isValid())
    return QImage();
  QSizeF natural = svg.defaultSize();
  if (natural.isEmpty())
    natural = svg.viewBoxF().size();
  if (natural.isEmpty())
    natural = box;
  // A ratio of zero or below counts as 1. A 100 by 50 drawing at ratio 2 asks for 200 by 100
  // pixels before the fit into the box.
  const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  // The shown size in device pixels, as the layout will show it.
  const QSize shown = decodedSize(
      QSize(std::max(1, int(std::ceil(natural.width() * dpr))),
            std::max(1, int(std::ceil(natural.height() * dpr)))),
      QSize(std::max(1, int(box.width() * dpr)), std::max(1, int(box.height() * dpr))), DecodeFit::inside);
  QImage image(shown, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull())
    return image;
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(shown)));
  }
  // Set after painting: earlier, the painter would scale by the ratio and the drawing would
  // overrun the image.
  image.setDevicePixelRatio(dpr);
  return image;
}

} // namespace parvel
