// XHTML extraction over arbitrary text: offsets stay inside the text, runs
// are never empty, and no marker character reaches the output.
#include "core/epub/data_url.h"
#include "core/epub/xhtml_extract.h"

#include <cstdint>
#include <cstdlib>

using namespace parvel;

namespace {
void check(const XhtmlDoc &doc, bool markersAllowed) {
  const qint64 n = doc.text.size();
  for (const XhtmlImage &i : doc.images)
    if (i.offset < 0 || i.offset > n)
      std::abort();
  for (const XhtmlStyle &s : doc.styles)
    if (s.start < 0 || s.start >= s.end || s.end > n)
      std::abort();
  for (auto it = doc.anchors.begin(); it != doc.anchors.end(); ++it)
    if (it.value() < 0 || it.value() > n)
      std::abort();
  if (!markersAllowed)
    for (QChar c : doc.text)
      if (c.unicode() <= 4)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
  check(extractXhtml(text), false);
  // The marker scan on its own, with marker characters straight from the input.
  check(scanXhtmlMarkers(text, {QStringLiteral("P"), QString()}), true);
  // The words of an SVG page: plain lines, no markers.
  check(extractSvgText(text), false);
  // Whether it draws, and the bytes of it read as a data: URL: no crash.
  (void)svgDrawsSomething(text);
  (void)dataUrlBytes(QStringLiteral("data:;base64,") + text);
  return 0;
}
