/*
 * Turns a plain-text extract into titled sections, and tells whether it holds more than headings.
 * Both entry points walk the same trimmed, non-empty lines. The parser keeps one open section and
 * one pending sub-heading until the next top heading or the end closes that section.
 */
#include "core/text/wiktionary.h"

#include "core/util/text_util.h"

#include <QRegularExpression>

#include <optional>

namespace parvel {

namespace {

const QRegularExpression &headingExpression() {
  // ^(=+)\s*(.+?)\s*=+$ with the ECMAScript classes written out.
  thread_local const QRegularExpression re([] {
    const QString space = QString::fromUtf16(text::kSpaceClass);
    // The lazy title leaves the closing run to the last "=+", so "== Noun ==" captures "==" and
    // "Noun".
    return QStringLiteral("\\A(=+)") + space + QStringLiteral("*(") + QString::fromUtf16(text::kDotClass) +
           QStringLiteral("+?)") + space + QStringLiteral("*=+\\z");
  }());
  return re;
}

template <typename F> void forEachTrimmedLine(QStringView s, F &&f) {
  for (const QStringView line : s.tokenize(u'\n')) {
    const QStringView t = text::trimmedView(line);
    if (!t.isEmpty())
      f(t);
  }
}

} // namespace

QList<DictSection> parseWiktionaryExtract(QStringView extract) {
  QList<DictSection> sections;
  std::optional<DictSection> open;
  QString pendingSub;
  bool hasSub = false;
  auto keepOpen = [&] {
    // A heading with no lines under it yields no section.
    if (open && !open->lines.isEmpty())
      sections.append(std::move(*open));
    open.reset();
  };
  const QRegularExpression &re = headingExpression();
  forEachTrimmedLine(extract, [&](QStringView line) {
    const QRegularExpressionMatch m = re.match(line);
    if (m.hasMatch()) {
      const QString title = text::trim(m.capturedView(2));
      if (m.capturedLength(1) <= 2) {
        keepOpen();
        open = DictSection{title, {}};
        hasSub = false;
        pendingSub.clear();
      } else {
        // Of two deep headings in a row, only the later one survives as the tag.
        pendingSub = title;
        hasSub = true;
      }
      return;
    }
    // Text ahead of the first heading goes into a section with an empty title.
    if (!open)
      open = DictSection{};
    if (hasSub) {
      QString tagged = QLatin1Char('[') + pendingSub + QLatin1String("] ");
      tagged += line;
      open->lines.append(tagged);
      hasSub = false;
      pendingSub.clear();
    } else {
      open->lines.append(line.toString());
    }
  });
  keepOpen();
  return sections;
}

bool hasDefinition(QStringView extract) {
  bool found = false;
  forEachTrimmedLine(extract, [&](QStringView line) {
    if (!(line.startsWith(u'=') && line.endsWith(u'=')))
      found = true;
  });
  return found;
}

} // namespace parvel
