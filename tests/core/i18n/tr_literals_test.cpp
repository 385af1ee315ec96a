/*
 * Reads C++ sources with a small scanner, collects the literals passed to tr and trf, and checks
 * that each has an English, Japanese and Chinese text in the table. The scanner walks the source
 * once, with a shared position and line counter that its helpers move on. Comments, strings and
 * character constants are passed over before names are looked at, so a call quoted inside one is
 * not taken for a real one.
 */
#include "core/i18n/tr.h"
#include "core/i18n/tr_tables.h"

#include <QDirIterator>
#include <QFile>

#include <optional>

#include <gtest/gtest.h>

using namespace parvel;

namespace {

struct Literal {
  QString text;
  int line = 0;
};

// The string literals passed straight to tr/trf in one C++ source: adjacent
// literals are joined, comments and other literals are skipped, a call with a
// variable argument is not a literal.
class TrLiteralScanner {
public:
  explicit TrLiteralScanner(const QString &src) : s_(src) {}

  QList<Literal> scan() {
    QList<Literal> out;
    while (i_ < s_.size()) {
      const QChar c = s_[i_];
      if (startsWith(u"//")) {
        while (i_ < s_.size() && s_[i_] != u'\n')
          ++i_;
      } else if (startsWith(u"/*")) {
        const qsizetype end = s_.indexOf(QStringLiteral("*/"), i_ + 2);
        advanceTo(end < 0 ? s_.size() : end + 2);
      } else if (c == u'"') {
        readString();
      } else if (c == u'\'') {
        readChar();
      } else if (isIdent(c)) {
        // The name is read whole before it is compared, so strtr is not taken for tr. The test on
        // a closing R also catches prefixed raw strings such as uR and u8R.
        const qsizetype start = i_;
        while (i_ < s_.size() && isIdent(s_[i_]))
          ++i_;
        const QStringView word = QStringView(s_).mid(start, i_ - start);
        if (word.endsWith(u'R') && i_ < s_.size() && s_[i_] == u'"') {
          skipRawString();
        } else if (word == u"tr" || word == u"trf") {
          const qsizetype save = i_;
          // Taken before the argument is read, so a call spread over several lines is reported at
          // the line of its name.
          const int line = line_;
          skipSpace();
          if (i_ < s_.size() && s_[i_] == u'(') {
            ++i_;
            if (auto lit = readLiteralArgument())
              out.append({*lit, line});
          } else {
            i_ = save;
          }
        }
      } else {
        if (c == u'\n')
          ++line_;
        ++i_;
      }
    }
    return out;
  }

private:
  static bool isIdent(QChar c) { return c.isLetterOrNumber() || c == u'_'; }
  bool startsWith(QStringView w) const { return QStringView(s_).mid(i_).startsWith(w); }
  void advanceTo(qsizetype end) {
    for (; i_ < end; ++i_)
      if (s_[i_] == u'\n')
        ++line_;
  }
  void skipSpace() {
    while (i_ < s_.size() && s_[i_].isSpace())
      advanceTo(i_ + 1);
  }

  // One "..." literal with its escapes, starting at the quote.
  QString readString() {
    QString text;
    ++i_;
    while (i_ < s_.size() && s_[i_] != u'"') {
      QChar c = s_[i_++];
      if (c == u'\\' && i_ < s_.size()) {
        const QChar e = s_[i_++];
        // Only n and t become control characters; any other escaped character stands for itself,
        // which turns \" into a plain quote.
        c = e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e;
      }
      text.append(c);
    }
    ++i_;
    return text;
  }
  // R"delim( ... )delim", starting at the quote.
  void skipRawString() {
    const qsizetype open = s_.indexOf(u'(', i_);
    if (open < 0) {
      advanceTo(s_.size());
      return;
    }
    // The delimiter is part of the ending: R"css( ends only at )css", so quotes and brackets
    // inside don't stop it.
    const QString close = u')' + s_.mid(i_ + 1, open - i_ - 1) + u'"';
    const qsizetype end = s_.indexOf(close, open);
    advanceTo(end < 0 ? s_.size() : end + close.size());
  }
  void readChar() {
    ++i_;
    while (i_ < s_.size() && s_[i_] != u'\'')
      i_ += s_[i_] == u'\\' ? 2 : 1;
    ++i_;
  }

  // After "tr(": QStringLiteral("a" "b"), "a", u"a"_s; none for anything else.
  std::optional<QString> readLiteralArgument() {
    skipSpace();
    bool wrapped = false;
    if (startsWith(u"QStringLiteral")) {
      i_ += 14;
      skipSpace();
      if (i_ >= s_.size() || s_[i_] != u'(')
        return std::nullopt;
      ++i_;
      wrapped = true;
    }
    QString text;
    bool any = false;
    for (;;) {
      skipSpace();
      // The prefix is skipped only with a quote right behind it, so a variable whose name starts
      // with u is left alone.
      if (startsWith(u"u8\""))
        i_ += 2;
      else if (startsWith(u"u\""))
        i_ += 1;
      if (i_ >= s_.size() || s_[i_] != u'"')
        break;
      text += readString();
      any = true;
      if (startsWith(u"_s"))
        i_ += 2;
    }
    skipSpace();
    if (wrapped) {
      if (!any || i_ >= s_.size() || s_[i_] != u')')
        return std::nullopt;
      ++i_;
      skipSpace();
    }
    // A literal followed by more expression ("a" + x) is not a plain key.
    const QChar next = i_ < s_.size() ? s_[i_] : QChar();
    // At the end of the source next is a null character, which matches neither sign, so a cut-off
    // call gives no key.
    if (!any || !(next == u')' || next == u','))
      return std::nullopt;
    return text;
  }

  // A reference, not a copy: the source must outlive the scanner.
  const QString &s_;
  qsizetype i_ = 0;
  int line_ = 1;
};

QList<Literal> scan(const QString &src) {
  return TrLiteralScanner(src).scan();
}

} // namespace

TEST(TrLiterals, TheScannerReadsEveryFormOfLiteralCall) {
  const QString src = QStringLiteral(R"src(
    // tr(QStringLiteral("in a comment"))
    /* trf("in a block comment", {}) */
    auto a = tr(QStringLiteral("하나"));
    auto b = parvel::tr(QStringLiteral("둘 "
                                       "셋"));
    auto c = trf("넷: {n}\n끝 \"q\"", {{"n", 1}});
    auto d = tr(variable);
    auto e = QStringLiteral("tr(\"inside a string\")");
    auto f = trf(u"다섯"_s, {});
    auto g = strtr("not ours");
    auto h = tr(QStringLiteral("prefix ") + name);
    auto i = QStringLiteral(R"css(a { content: "tr(\"x\")"; })css");
    auto j = tr(QStringLiteral("여섯"));
  )src");
  QStringList texts;
  for (const Literal &l : scan(src))
    texts << l.text;
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("하나"), QStringLiteral("둘 셋"), QStringLiteral("넷: {n}\n끝 \"q\""),
                         QStringLiteral("다섯"), QStringLiteral("여섯")}));
  EXPECT_EQ(scan(src).first().line, 4);
}

TEST(TrLiterals, EveryLiteralPassedToTrIsAKeyOfTheTable) {
  const QString root = QStringLiteral(PARVEL_SOURCE_DIR);
  // The counts guard against an empty pass: with a wrong root the loop would never run, no lookup
  // would fail, and the test would succeed without having checked anything.
  int files = 0;
  int literals = 0;
  QDirIterator it(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    ++files;
    for (const Literal &l : scan(QString::fromUtf8(f.readAll()))) {
      ++literals;
      // A key is looked up in each language by itself, so one missing translation is reported with
      // its language and the others are still checked.
      for (AppLang lang : {AppLang::en, AppLang::ja, AppLang::zh})
        EXPECT_NE(i18n::lookup(lang, l.text), nullptr)
            << path.mid(root.size() + 1).toStdString() << ":" << l.line << " \"" << l.text.toStdString()
            << "\" has no " << appLangCode(lang).toStdString() << " text";
    }
  }
  // The scan really read the sources.
  EXPECT_GT(files, 100);
  EXPECT_GT(literals, 250);
}
