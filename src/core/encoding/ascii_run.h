#pragma once

#include <QtGlobal>

#include <emmintrin.h>

namespace parvel {

// Copies the run of ASCII bytes starting at s[i] into d as UTF-16, sixteen
// bytes at a time widened with SSE2; i and d end after the run.
inline void widenAsciiRun(const uchar *s, qsizetype n, qsizetype &i, char16_t *&d) {
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    const unsigned high = unsigned(_mm_movemask_epi8(v));
    if (high != 0) {
      const int ascii = __builtin_ctz(high);
      for (int k = 0; k < ascii; ++k)
        d[k] = s[i + k];
      d += ascii;
      i += ascii;
      return;
    }
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 8), _mm_unpackhi_epi8(v, zero));
    d += 16;
    i += 16;
  }
  while (i < n && s[i] < 0x80)
    *d++ = s[i++];
}

} // namespace parvel
