#include "core/text/wiktionary.h"

#include <gtest/gtest.h>

#include <ostream>

namespace parvel {
// Readable failures for section lists.
void PrintTo(const DictSection &s, std::ostream *os) {
  *os << "{\"" << s.heading.toStdString() << "\":";
  for (const QString &l : s.lines)
    *os << " \"" << l.toStdString() << '"';
  *os << '}';
}
} // namespace parvel

using namespace parvel;

TEST(ParseWiktionaryExtract, BuildsSections) {
  struct Case {
    const char16_t *extract;
    QList<DictSection> sections;
  } cases[] = {
      {u"머리말\n== 명사 ==\n=== 어원 ===\n사과나무의 열매\n두 번째 줄",
       {{"", {u"머리말"_qs}}, {u"명사"_qs, {u"[어원] 사과나무의 열매"_qs, u"두 번째 줄"_qs}}}},
      // A heading without lines gives no section, and a level-2 heading drops a pending subheading.
      {u"== A ==\n=== sub ===\n== B ==\ny", {{"B", {"y"}}}},
      {u"= Top =\nline", {{"Top", {"line"}}}},
      {u"==Tight==\nx", {{"Tight", {"x"}}}},
      {u"==\u3000명사\u00A0==\nx", {{u"명사"_qs, {"x"}}}}, // ECMAScript white space inside the marks
      {u"  ==  spaced title  ==  \n\n   text  \n", {{"spaced title", {"text"}}}},
      // A deeper heading before any section tags the first line of an unnamed one.
      {u"==== deep ====\nfirst\nsecond", {{"", {"[deep] first", "second"}}}},
      {u"=== a ===\n=== b ===\nx", {{"", {"[b] x"}}}},
      // Not a heading unless "=" closes it too.
      {u"==unbalanced\nx", {{"", {"==unbalanced", "x"}}}},
      {u"== A ==\r\nline\r\n", {{"A", {"line"}}}},
      {u"== A ==\n\u3000\n== B ==", {}},
      {u"", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(parseWiktionaryExtract(QString::fromUtf16(c.extract)), c.sections)
        << QString::fromUtf16(c.extract).toStdString();
}

TEST(HasDefinition, NeedsALineThatIsNoHeading) {
  struct Case {
    const char16_t *extract;
    bool has;
  } cases[] = {
      {u"", false},  {u"  \n\n", false},       {u"== A ==\n=== B ===", false},
      {u"=", false}, {u"== A ==\ntext", true}, {u"=x", true},
      {u"x=", true}, {u"  = x =  ", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(hasDefinition(QString::fromUtf16(c.extract)), c.has)
        << QString::fromUtf16(c.extract).toStdString();
}
