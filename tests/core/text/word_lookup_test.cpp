/*
 * Checks how an offset in a text becomes the word under it, and how that word becomes the list of
 * dictionary keys to try. Ranges from wordRangeAt are sliced back into text before comparing, so
 * the tables can list plain words. The character class rules are tested on their own in between,
 * and the keys are compared as ordered lists, so a change in priority fails as well.
 */
#include "core/text/word_lookup.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

QString wordAt(const QString &text, qint64 offset) {
  const auto r = wordRangeAt(text, offset);
  return r ? text.mid(r->start, r->end - r->start) : QStringLiteral("<none>");
}

} // namespace

TEST(WordRangeAt, FollowsTheScriptOfTheBaseCharacter) {
  struct Case {
    const char16_t *text;
    // Offsets count UTF-16 units, and a supplementary character takes two. In the last rows offset
    // 1 is the first half of the pair, so the unit before it gives 漢; at offset 2 the unit before
    // is the other half, so there is no word.
    qint64 offset;
    const char16_t *word;
  } cases[] = {
      {u"don't stop", 0, u"don't"},
      {u"don't stop", 3, u"don't"}, // on the apostrophe
      {u"don't stop", 5, u"don't"}, // just behind the word
      {u"don't stop", 6, u"stop"},
      {u"don't stop", 10, u"stop"}, // clamped to the last character
      {u"don't stop", 99, u"stop"},
      {u"well-known fact", 4, u"well-known"},
      {u"사과-나무", 0, u"사과"}, // a hyphen does not join Hangul
      {u"사과-나무", 2, u"사과"},
      {u"사과-나무", 3, u"나무"},
      {u"abc123", 1, u"abc"},
      {u"abc123", 3, u"abc"},
      {u"abc123", 4, u"<none>"}, // on a digit after a digit
      {u"漢字かなカナ", 0, u"漢字かなカナ"},
      {u"Hello世界", 0, u"Hello"},
      {u"Hello世界", 5, u"世界"},
      {u"café를 봐", 1, u"café"},
      {u"café를 봐", 4, u"를"},
      {u"Straße", 5, u"Straße"},
      {u"ㅋㅋ 웃음", 0, u"ㅋㅋ"},
      {u"ＡＢＣ", 1, u"<none>"}, // full-width letters are not word characters
      {u"", 0, u"<none>"},
      {u"   ", 1, u"<none>"},
      {u" a", 0, u"<none>"},
      {u" a", -4, u"<none>"},
      {u"a ", 1, u"a"},
      {u"a", -4, u"a"},
      // A supplementary Han character is outside every class: words stop at its pair.
      {u"漢\U00020000字", 0, u"漢"},
      {u"漢\U00020000字", 1, u"漢"},
      {u"漢\U00020000字", 2, u"<none>"},
      {u"漢\U00020000字", 3, u"字"},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(wordAt(text, c.offset), QString::fromUtf16(c.word)) << text.toStdString() << " @" << c.offset;
  }
  // The rows compare only the sliced text; this pins the positions. The d is unit 3 and the t is
  // unit 7, so the exclusive end is 8.
  EXPECT_EQ(wordRangeAt(u"xx don't", 4), (WordRange{3, 8}));
}

TEST(WordClass, SameClassJoinsByBase) {
  using namespace wordclass;
  // The first argument is the base that sets the class, and the second is the character that wants
  // to join. An apostrophe or hyphen joins a Latin base but is no word character by itself.
  EXPECT_TRUE(sameClass(u'a', u'\''));
  EXPECT_TRUE(sameClass(u'a', u'-'));
  EXPECT_TRUE(sameClass(u'a', u'é'));
  EXPECT_FALSE(sameClass(u'a', u'가'));
  EXPECT_FALSE(sameClass(u'가', u'-'));
  EXPECT_TRUE(sameClass(u'漢', u'か'));
  EXPECT_TRUE(sameClass(u'カ', u'漢'));
  // A hyphen as the base has no class, so it does not even join another hyphen.
  EXPECT_FALSE(sameClass(u'-', u'-'));
  EXPECT_FALSE(isWordChar(u'\''));
  EXPECT_FALSE(isWordChar(u'7'));
  EXPECT_TRUE(isWordChar(u'\u30FF'));
  EXPECT_TRUE(isWordChar(u'\u024F'));
  EXPECT_FALSE(isWordChar(u'\u0250'));
}

TEST(LookupCandidates, BuildsKeysPerScript) {
  struct Case {
    const char16_t *text;
    qint64 offset;
    // Keys are in the order to try. Latin words go as written, lowercased, then without an ending
    // if three letters remain: "boxes" gives "box", but "going" would leave "go". Han words give
    // the runs starting at the pressed character, four units down to one, then the longer runs
    // that start before it, nearest start first: 4 + 3 + 2 + 1 = 10 keys for 六.
    QStringList keys;
  } cases[] = {
      {u"Running", 0, {u"Running"_qs, u"running"_qs, u"runn"_qs}},
      {u"boxes", 2, {u"boxes"_qs, u"box"_qs, u"boxe"_qs}},
      {u"Played well", 3, {u"Played"_qs, u"played"_qs, u"play"_qs}},
      {u"is", 0, {u"is"_qs}},
      {u"bed", 0, {u"bed"_qs}},     // "ed" would leave too little
      {u"going", 0, {u"going"_qs}}, // so would "ing"
      {u"Yes", 0, {u"Yes"_qs, u"yes"_qs}},
      {u"İstanbul", 0, {u"İstanbul"_qs, u"istanbul"_qs}},
      {u"the don'ts", 6, {u"don'ts"_qs, u"don't"_qs}},
      {u"사과를 먹었다", 1, {u"사과를"_qs, u"사과"_qs, u"사"_qs}},
      {u"사과", 0, {u"사과"_qs, u"사"_qs}},
      {u"가", 0, {u"가"_qs}},
      {u"中华人民共",
       1,
       {u"华人民共"_qs, u"华人民"_qs, u"华人"_qs, u"华"_qs, u"中华人民"_qs, u"中华人"_qs, u"中华"_qs}},
      {u"一二三四五六七八九十",
       5,
       {u"六七八九"_qs, u"六七八"_qs, u"六七"_qs, u"六"_qs, u"五六七八"_qs, u"四五六七"_qs, u"三四五六"_qs,
        u"五六七"_qs, u"四五六"_qs, u"五六"_qs}},
      {u"中华", 0, {u"中华"_qs, u"中"_qs}},
      {u"中华 ", 2, {u"中华"_qs, u"华"_qs}}, // behind the word: the last character is pressed
      {u"ひらがな", 0, {u"ひらがな"_qs, u"ひらが"_qs, u"ひら"_qs, u"ひ"_qs}},
      {u"abc123", 4, {}},
      {u"", 0, {}},
      {u"...", 1, {}},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(lookupCandidates(text, c.offset), c.keys) << text.toStdString() << " @" << c.offset;
  }
}
