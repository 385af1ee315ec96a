#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace parvel {

// The image as PNG, grey when it is grey and with its alpha channel when it
// has one, compressed for speed: zlib's fastest level with run-length matches
// over rows filtered by none, left or up (the encoder picks per row). About a
// third of the work of the default settings for files of much the same size
// on scanned pages. None when the encoder fails.
std::optional<QByteArray> encodeThumbPng(QImage image);

} // namespace parvel
