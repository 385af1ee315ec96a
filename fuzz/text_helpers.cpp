// The text helpers that run over whole books and over answers from outside,
// on arbitrary text: the dictionary extract reader, the recognised-text line
// merge and the sentence split. Any text gives a result within bounds.
#include "core/text/ocr_merge.h"
#include "core/text/sentences.h"
#include "core/text/wiktionary.h"

#include <cstdint>
#include <cstdlib>

using namespace parvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

  // Every section the card gets has lines, none of them blank.
  for (const DictSection &section : parseWiktionaryExtract(text)) {
    if (section.lines.isEmpty())
      std::abort();
    for (const QString &line : section.lines)
      if (line.trimmed().isEmpty())
        std::abort();
  }
  (void)hasDefinition(text);

  const QString merged = mergeOcrLineBreaks(text);
  if (merged.contains(QStringLiteral("\n\n\n")))
    std::abort();

  const QList<Sentence> sentences = splitSentences(text);
  qint64 last = 0;
  for (const Sentence &s : sentences) {
    if (s.start < last || s.start >= s.end || s.end > text.size())
      std::abort();
    last = s.end;
  }
  const qsizetype at = sentenceIndexFor(sentences, qint64(size) / 2);
  if (!sentences.isEmpty() && (at < 0 || at >= sentences.size()))
    std::abort();
  return 0;
}
