#include "data/local/thumbs/thumb_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace parvel {

namespace {

void appendBytes(png_structp png, png_bytep data, size_t size) {
  auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
  bool failed = false;
  try {
    out->append(reinterpret_cast<const char *>(data), qsizetype(size));
  } catch (...) {
    failed = true; // no exception may cross libpng's frames
  }
  if (failed)
    png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

[[noreturn]] void onError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng leaves through longjmp on an error, so nothing between the setjmp
// and the end may need destroying. Rows are bytes in PNG order; RGB rows
// carry a padding byte after each pixel.
bool writePng(QByteArray *out, const uchar *bits, qsizetype stride, int width, int height, int colorType) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendBytes, flushNothing);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(png, info);
  if (colorType == PNG_COLOR_TYPE_RGB)
    png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < height; ++y)
    png_write_row(png, bits + y * stride);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

} // namespace

std::optional<QByteArray> encodeThumbPng(QImage image) {
  if (image.isNull())
    return std::nullopt;
  int colorType = PNG_COLOR_TYPE_GRAY;
  if (image.format() != QImage::Format_Grayscale8) {
    // Byte-ordered pixels, converted in place when the image is not shared.
    const bool alpha = image.hasAlphaChannel();
    colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    image = std::move(image).convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (image.isNull())
      return std::nullopt;
  }
  QByteArray out;
  if (!writePng(&out, image.constBits(), image.bytesPerLine(), image.width(), image.height(), colorType))
    return std::nullopt;
  out.squeeze(); // kept in memory by the cache: no room left over from growing
  return out;
}

} // namespace parvel
