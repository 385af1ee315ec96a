#include "core/text/cjk_script.h"

#include <algorithm>

namespace parvel {

namespace {

// Frequent characters whose form differs between the two Chinese scripts, in
// pairs (simplified, traditional); one of a pair does not occur in the other script.
constexpr char16_t kPairs[][2] = {
    {u'这', u'這'}, {u'们', u'們'}, {u'说', u'說'}, {u'国', u'國'}, {u'来', u'來'}, {u'时', u'時'},
    {u'个', u'個'}, {u'为', u'為'}, {u'会', u'會'}, {u'对', u'對'}, {u'发', u'發'}, {u'过', u'過'},
    {u'还', u'還'}, {u'没', u'沒'}, {u'进', u'進'}, {u'经', u'經'}, {u'见', u'見'}, {u'样', u'樣'},
    {u'现', u'現'}, {u'话', u'話'}, {u'学', u'學'}, {u'问', u'問'}, {u'长', u'長'}, {u'东', u'東'},
    {u'车', u'車'}, {u'边', u'邊'}, {u'头', u'頭'}, {u'间', u'間'}, {u'关', u'關'}, {u'门', u'門'},
    {u'开', u'開'}, {u'点', u'點'}, {u'种', u'種'}, {u'实', u'實'}, {u'觉', u'覺'}, {u'钱', u'錢'},
    {u'让', u'讓'}, {u'认', u'認'}, {u'书', u'書'}, {u'听', u'聽'}, {u'写', u'寫'}, {u'爱', u'愛'},
    {u'马', u'馬'}, {u'鸟', u'鳥'}, {u'鱼', u'魚'}, {u'语', u'語'}, {u'读', u'讀'}, {u'请', u'請'},
    {u'谁', u'誰'}, {u'该', u'該'}, {u'应', u'應'}, {u'从', u'從'}, {u'与', u'與'}, {u'无', u'無'},
    {u'两', u'兩'}, {u'么', u'麼'}, {u'电', u'電'}, {u'买', u'買'}, {u'卖', u'賣'}, {u'给', u'給'},
    {u'结', u'結'}, {u'红', u'紅'}, {u'线', u'線'}, {u'万', u'萬'}, {u'条', u'條'}, {u'张', u'張'},
    {u'带', u'帶'}, {u'场', u'場'}, {u'师', u'師'}, {u'难', u'難'}, {u'题', u'題'}, {u'气', u'氣'},
    {u'众', u'眾'}, {u'义', u'義'}, {u'亲', u'親'}, {u'脸', u'臉'}, {u'机', u'機'}, {u'变', u'變'},
    {u'声', u'聲'}, {u'将', u'將'}, {u'动', u'動'}, {u'孙', u'孫'},
};

bool isHangul(char16_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}
bool isKana(char16_t c) {
  return (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF);
}
bool isHan(char16_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF);
}

struct Counts {
  qsizetype hangul = 0, kana = 0, han = 0, simplified = 0, traditional = 0;

  void add(QStringView text) {
    for (const QChar qc : text) {
      const char16_t c = qc.unicode();
      if (isHangul(c)) {
        ++hangul;
      } else if (isKana(c)) {
        ++kana;
      } else if (isHan(c)) {
        ++han;
        for (const auto &pair : kPairs) {
          if (c == pair[0]) {
            ++simplified;
            break;
          }
          if (c == pair[1]) {
            ++traditional;
            break;
          }
        }
      }
    }
  }

  CjkScript script() const {
    // Korean prose with Hanja is still mostly Hangul; a Chinese text quoting
    // a Korean name is not.
    if (hangul > 0 && hangul * 4 >= han)
      return CjkScript::korean;
    // Japanese prose is a third or more kana; a stray kana in Chinese is not.
    if (kana > 0 && kana * 10 >= han)
      return CjkScript::japanese;
    if (han == 0)
      return hangul > 0 ? CjkScript::korean : kana > 0 ? CjkScript::japanese : CjkScript::none;
    return traditional > simplified ? CjkScript::traditionalChinese : CjkScript::simplifiedChinese;
  }
};

} // namespace

CjkScript dominantCjkScript(QStringView text) {
  Counts counts;
  counts.add(text);
  return counts.script();
}

CjkScript dominantCjkScriptOfBook(QStringView text, qsizetype windows, qsizetype windowSize) {
  windows = std::max<qsizetype>(1, windows);
  windowSize = std::max<qsizetype>(1, windowSize);
  if (text.size() <= windows * windowSize)
    return dominantCjkScript(text);
  Counts counts;
  const qsizetype step = (text.size() - windowSize) / std::max<qsizetype>(1, windows - 1);
  for (qsizetype i = 0; i < windows; ++i) {
    qsizetype from = std::min(i * step, text.size() - windowSize);
    // A window never starts in the middle of a surrogate pair.
    if (from > 0 && QChar::isLowSurrogate(text[from].unicode()))
      ++from;
    counts.add(text.mid(from, windowSize));
  }
  return counts.script();
}

} // namespace parvel
