// Detection, every lenient decoder and the whole open pipeline over arbitrary
// bytes: nothing may crash, and the results must keep their invariants.

#include "core/encoding/encoding_detector.h"
#include "core/encoding/text_codecs.h"
#include "core/text/chapter_detector.h"
#include "core/text/text_open.h"

#include <cstdint>
#include <cstdlib>

using namespace parvel;

namespace {

// Aborts instead of using assert, so the checks survive NDEBUG builds and the fuzzer records a
// failure as a crash.
void require(bool ok) {
  if (!ok)
    std::abort();
}

bool isLowerHex64(const QString &s) {
  if (s.size() != 64)
    return false;
  for (QChar c : s)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

  const EncodingDetection d = EncodingDetector::detect(bytes);
  // Holds for empty input too: there must be a candidate, and the first is the chosen encoding.
  require(!d.candidates.isEmpty() && d.candidates.first().encoding == d.encoding);
  require(d.confidence >= 0.0 && d.confidence <= 1.0);
  require(TextCodecs::isSupported(d.encoding));

  for (const QString &id : TextCodecs::encodingIds()) {
    const QString text = TextCodecs::decode(bytes, id);
    require(text.size() <= qsizetype(size)); // never more units than bytes
    const QString preview = TextCodecs::preview(bytes, id);
    require(preview.size() <= TextCodecs::kPreviewBytes);
    try {
      // Strict and lenient decoding must agree. Where strict throws, the lenient text has to show
      // U+FFFD; the reverse is not required, since valid input may itself encode that character.
      require(TextCodecs::decodeStrict(bytes, id) == text);
    } catch (const DecodeError &) {
      require(text.contains(QChar(0xFFFD)));
    }
  }

  const OpenedText t = openTextBytes(bytes);
  require(isLowerHex64(t.hash));
  // The hash covers the decoded text, not the raw input bytes.
  require(t.hash == contentHash(t.text));
  require(!t.text.contains(u'\r'));
  require(t.index.length == t.text.size());
  require(!t.index.lineStarts.isEmpty() && t.index.lineStarts.first() == 0);
  // Starts at 1 because the first line has no newline before it: "a\nb" has starts 0 and 2, and
  // index 1 holds the newline.
  for (qsizetype i = 1; i < t.index.lineStarts.size(); ++i)
    require(t.text[t.index.lineStarts[i] - 1] == u'\n');
  for (const ChapterMark &c : t.index.chapters) {
    // A chapter must begin exactly at a line start, and looking its offset up must lead back to
    // the same line.
    require(c.line >= 0 && c.line < t.index.lineStarts.size() && t.index.lineStarts[c.line] == c.offset);
    require(t.index.lineForOffset(c.offset) == c.line);
  }

  // Each line of the text through the chapter detector, whatever its length.
  qsizetype start = 0;
  // The "<=" also tests the empty line after a final newline, and empty text: "a\n" gives the
  // slices 0–1 and 2–2, then start becomes 3 and the loop ends.
  while (start <= t.text.size()) {
    qsizetype end = t.text.indexOf(u'\n', start);
    if (end < 0)
      end = t.text.size();
    if (auto h = matchChapterHeader(QStringView(t.text).sliced(start, end - start)))
      require(!h->title.isEmpty() && h->title.size() <= chapter::kMaxHeaderLength);
    start = end + 1;
  }
  return 0;
}
