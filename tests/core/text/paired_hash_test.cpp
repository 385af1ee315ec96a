// The hash with its encoding on a second thread is a book's identity: it
// must be contentHash's, byte for byte, wherever its chunks fall.

#include "core/text/paired_hash.h"
#include "core/text/text_open.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

// `units` UTF-16 units repeating `pattern`.
QString repeated(QStringView pattern, qsizetype units) {
  QString s;
  s.reserve(units + pattern.size());
  while (s.size() < units)
    s.append(pattern);
  s.truncate(units);
  return s;
}

} // namespace

TEST(PairedContentHash, IsTheContentHashOfEveryText) {
  struct Case {
    const char *what;
    QString text;
  };
  const QString mixed = QString::fromUtf8("a é 한 \xF0\x9F\x98\x80 z\n");
  const Case cases[] = {
      {"empty", QString()},
      {"short", QStringLiteral("짧은 글")},
      {"ASCII, a few chunks", repeated(u"the river runs\n", 3 << 20)},
      {"Hangul, three bytes a unit", repeated(u"하늘은 맑고 바람이 분다\n", (2 << 20) + 7)},
      // One, two, three and four bytes a character: chunk ends fall before
      // and between the halves of pairs.
      {"mixed widths", repeated(mixed, (5 << 20) + 3)},
      {"a lone high half at the end", repeated(mixed, 3 << 20) + QChar(0xD83D)},
      {"lone halves inside", repeated(QStringView(u"x\xDC00y\xD800"), (2 << 20) + 1)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pairedContentHash(c.text), contentHash(c.text)) << c.what;
}
