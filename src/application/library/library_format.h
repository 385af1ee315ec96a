#pragma once
// The figures of the library tabs: counts with thousands separators and file
// sizes. Every kilobyte, megabyte and gigabyte figure rounds half up through
// roundedUnits, so the same size never reads differently in two places.

#include <QString>

namespace parvel {

// Decimal digits with "," before every group of three from the right.
QString formatCount(qint64 n);

// bytes / unit with `decimals` decimals, rounded half up (non-negative sizes).
QString roundedUnits(qint64 bytes, qint64 unit, int decimals);

// The folder tab's size label: empty for a folder; "{n}MB" with one decimal
// from 1024 KiB on, else "{n}KB" with none (500 B reads 0KB, 600 B 1KB).
QString entrySizeLabel(qint64 bytes, bool isDir);

// The upload messages' sizes: "B" under 1 KiB, "KB" with no decimal under
// 1 MiB, "MB" with one under 1 GiB, else "GB" with two.
QString formatByteSize(qint64 bytes);

// The largest file the books tab uploads (300 MiB; exactly that is allowed).
inline constexpr qint64 kUploadLimitBytes = 314'572'800;
inline bool uploadAllowed(qint64 bytes) {
  return bytes <= kUploadLimitBytes;
}

} // namespace parvel
