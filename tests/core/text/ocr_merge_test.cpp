#include "core/text/ocr_merge.h"

#include <gtest/gtest.h>

using namespace parvel;

TEST(MergeOcrLineBreaks, JoinsLinesOfOneParagraph) {
  struct Case {
    QStringList lines;
    QString merged;
  } cases[] = {
      {{"The quick brown", "fox jumps.", "Next line"}, "The quick brown fox jumps.\nNext line"},
      {{u"그가 말했다.”"_qs, u"다음 문단"_qs}, u"그가 말했다.”\n다음 문단"_qs},
      {{u"질문:"_qs, u"답"_qs}, u"질문:\n답"_qs},
      {{u"질문："_qs, u"답"_qs}, u"질문：\n답"_qs},
      {{"end!)", "x"}, "end!)\nx"},
      {{u"끝。」』"_qs, u"x"_qs}, u"끝。」』\nx"_qs},
      {{"a.x", "b"}, "a.x b"},
      {{"x", u"”"_qs, "y"}, u"x ” y"_qs}, // the joining space keeps a mark from reaching back
      // Fresh starts break even without a sentence end.
      {{u"앞 줄"_qs, u"1. 항목"_qs}, u"앞 줄\n1. 항목"_qs},
      {{u"앞 줄"_qs, u"12) 항목"_qs}, u"앞 줄\n12) 항목"_qs},
      {{u"앞 줄"_qs, u"• 점"_qs}, u"앞 줄\n• 점"_qs},
      {{u"앞 줄"_qs, u"「인용」"_qs}, u"앞 줄\n「인용」"_qs},
      {{"a", "- b"}, "a\n- b"},
      {{"a", u"— b"_qs}, u"a\n— b"_qs},
      {{"a", "(b"}, "a\n(b"},
      {{"a", "\"b"}, "a\n\"b"},
      {{"a", "[b"}, "a\n[b"},
      {{u"앞 줄"_qs, u"1.5배"_qs}, u"앞 줄 1.5배"_qs}, // no white space after the dot
      {{"a", "1.\tb"}, "a\n1.\tb"},
      {{"a", " 1. b"}, "a  1. b"}, // leading white space: not a fresh start
      // Blank lines: a run becomes one empty line; at the start one stays, at the end none.
      {{"a", "", "", "", "b"}, "a\n\nb"},
      {{"a", "  ", "\t", "b"}, "a\n\nb"},
      {{"", "", "a"}, "\na"},
      {{"a", "", ""}, "a"},
      {{"abc", "  def"}, "abc   def"},
      {{"abc  \t", "def"}, "abc def"},
      {{"  a"}, "  a"},
      {{"   "}, ""},
      {{""}, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mergeOcrLineBreaks(c.lines.join(u'\n')), c.merged) << c.lines.join(u"|").toStdString();
  EXPECT_EQ(mergeOcrLineBreaks(u"a\r\nb.\r\n\r\nc"), "a b.\n\nc");
}

TEST(MergeOcrLineBreaks, LongParagraphStaysOneLine) {
  QStringList lines;
  for (int i = 0; i < 20000; ++i)
    lines.append(QStringLiteral("word%1").arg(i));
  const QString merged = mergeOcrLineBreaks(lines.join(u'\n') + u".\nnext"_qs);
  EXPECT_EQ(merged, lines.join(u' ') + u".\nnext"_qs);
}
