#include "core/text/text_open.h"

#include "core/encoding/text_codecs.h"
#include "core/encoding/utf8.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "core/util/sha256.h"

#include <cstring>
#include <future>
#include <system_error>

namespace parvel {

namespace {

// Returns whether the text changed.
bool normalizeInPlace(QString &s) {
  bool changed = false;
  if (s.startsWith(QChar(0xFEFF))) {
    s.remove(0, 1);
    changed = true;
  }
  qsizetype r = s.indexOf(u'\r');
  if (r < 0)
    return changed;
  const qsizetype n = s.size();
  char16_t *d = reinterpret_cast<char16_t *>(s.data());
  qsizetype w = r;
  while (r < n) {
    // d[r] is a CR; everything left of w is final, nothing right of r is touched yet.
    d[w++] = u'\n';
    r += (r + 1 < n && d[r + 1] == u'\n') ? 2 : 1;
    qsizetype next = QStringView(d, n).indexOf(u'\r', r);
    if (next < 0)
      next = n;
    if (next > r && w != r)
      std::memmove(d + w, d + r, size_t(next - r) * sizeof(char16_t));
    w += next - r;
    r = next;
  }
  s.truncate(w);
  return true;
}

} // namespace

void ensureOpenableSize(qint64 byteCount) {
  if (byteCount > kMaxTextFileBytes)
    throw FormatError(tr(QStringLiteral("1GB보다 큰 텍스트 파일은 열 수 없습니다")));
}

QString normalizeText(QString text) {
  normalizeInPlace(text);
  return text;
}

namespace {
// From this size on, a UTF-8 file's bytes are hashed on a helper thread while
// they are decoded.
constexpr qsizetype kParallelRawHashBytes = qsizetype(1) << 20;
} // namespace

QString contentHash(QStringView text) {
  Sha256 h;
  utf8::encodeChunked(text, [&](QByteArrayView chunk) { h.add(chunk); });
  return h.hexDigest();
}

bool looksBinaryText(QStringView text) {
  if (text.isEmpty())
    return false;
  const qsizetype n = std::min(text.size(), kBinaryProbeUnits);
  qsizetype suspicious = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text[i].unicode();
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFD)
      ++suspicious;
  }
  return double(suspicious) / double(n) > 0.05;
}

OpenedText openTextBytes(QByteArrayView bytes, const std::optional<QString> &forcedEncoding) {
  ensureOpenableSize(bytes.size());
  OpenedText out;
  out.detection = EncodingDetector::detect(bytes);
  out.encoding = forcedEncoding.value_or(out.detection.encoding);

  // Valid UTF-8 that normalising leaves alone is its own UTF-8 form, so its
  // bytes are hashed as they are instead of being encoded again.
  QByteArrayView utf8Body;
  bool utf8Clean = false;
  std::future<QString> rawHash; // waited for on every path, also when decoding throws
  if (out.encoding == u"utf-8") {
    utf8Body = bytes;
    if (bytes.size() >= 3 && uchar(bytes[0]) == 0xEF && uchar(bytes[1]) == 0xBB && uchar(bytes[2]) == 0xBF)
      utf8Body = bytes.sliced(3);
    // Most UTF-8 files will turn out clean: hash their bytes while decoding.
    if (utf8Body.size() >= kParallelRawHashBytes) {
      try {
        rawHash = std::async(std::launch::async, [utf8Body] { return Sha256::hexOf(utf8Body); });
      } catch (const std::system_error &) {
        // No thread to be had: hashed below on this one.
      }
    }
    bool hadErrors = false;
    out.text = utf8::decodeLossy(utf8Body, &hadErrors);
    utf8Clean = !hadErrors;
  } else {
    out.text = TextCodecs::decode(bytes, out.encoding);
  }
  const bool changed = normalizeInPlace(out.text);
  if (utf8Clean && !changed)
    out.hash = rawHash.valid() ? rawHash.get() : Sha256::hexOf(utf8Body);
  else
    out.hash = contentHash(out.text);
  out.index = buildTextIndex(out.text);
  out.looksBinary = looksBinaryText(out.text);
  return out;
}

} // namespace parvel
