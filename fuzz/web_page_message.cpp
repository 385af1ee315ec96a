// The messages of the web view's page script, over arbitrary bytes: a message
// that passes its checks names a known act with its values in range, and the
// session it is applied to stays inside the book.
#include "application/epub_web/epub_web_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace parvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  // The first two bytes give the book's spine and contents sizes.
  const int total = data[0] % 8;
  const int tocCount = data[1] % 8;
  const QJsonDocument doc = QJsonDocument::fromJson(
      QByteArray::fromRawData(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2)));
  const QJsonValue message = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
  const std::optional<PageMessage> m = readPageMessage(message, total, tocCount);
  if (!m)
    return 0;
  switch (m->act) {
  case PageAct::go:
    if (m->index < 0 || m->index >= total)
      std::abort();
    break;
  case PageAct::toc:
    if (m->index < 0 || m->index >= tocCount)
      std::abort();
    break;
  case PageAct::scroll:
    if (!std::isfinite(m->ratio) || m->ratio < 0 || m->ratio > 1)
      std::abort();
    break;
  default:
    if (m->index != 0 || m->ratio != 0)
      std::abort();
    break;
  }
  if (total > 0) {
    ExtractedEpub epub;
    for (int i = 0; i < total; ++i)
      epub.spineFiles.append(QStringLiteral("/book/d%1.xhtml").arg(i));
    for (int i = 0; i < tocCount; ++i)
      epub.toc.append(EpubTocEntry{QStringLiteral("c%1").arg(i), std::nullopt, i % 2 ? i % total : -1});
    EpubWebSession session(std::move(epub), std::nullopt);
    session.apply(*m);
    if (session.spine() < 0 || session.spine() >= total || !(session.ratio() >= 0 && session.ratio() <= 1))
      std::abort();
  }
  return 0;
}
