/*
 * Classifies dictionary text line by line for display, limits a section's length and runs the
 * lookup itself. dictLine tries its expressions in a fixed order and the first match decides, so
 * moving a test changes the result. The expressions are compiled once per thread and reused.
 */
#include "application/reader/dict_card.h"

#include "application/providers/app_providers.h"
#include "core/util/text_util.h"
#include "data/dict/dictionary_service.h"

#include <QRegularExpression>

namespace parvel {

namespace {

QString space() {
  return QString::fromUtf16(text::kSpaceClass);
}

const QRegularExpression &taggedExpression() {
  // ^\[([^\]]+)\]\s*(.*)$
  thread_local const QRegularExpression re(QStringLiteral("\\A\\[([^\\]]+)\\]") + space() +
                                           QStringLiteral("*(") + QString::fromUtf16(text::kDotClass) +
                                           QStringLiteral("*)\\z"));
  return re;
}

const QRegularExpression &pronunciationExpression() {
  thread_local const QRegularExpression re(
      QStringLiteral("IPA|발음|ピンイン|拼音|注音|로마자|音読|訓読|/[^/]+/|\\bPronunciation\\b"));
  return re;
}

const QRegularExpression &senseExpression() {
  thread_local const QRegularExpression re(QStringLiteral("\\A([0-9]+[.)]|·|●|-)") + space() +
                                           QStringLiteral("*"));
  return re;
}

} // namespace

DictLine dictLine(const QString &line) {
  // The anchored expressions need the trimmed text; an indented "1. word" would otherwise not
  // count as a sense.
  const QString t = text::trim(line);
  if (t.isEmpty())
    return {DictLineKind::gap, {}, {}};
  if (const QRegularExpressionMatch m = taggedExpression().match(t); m.hasMatch())
    return {DictLineKind::tagged, m.captured(1), m.captured(2)};
  // This one matches anywhere in the line, so "1. /wo/" is a pronunciation and not a sense, while
  // "[IPA] wo" was already taken as tagged, with "IPA" and "wo" as its parts.
  if (pronunciationExpression().match(t).hasMatch())
    return {DictLineKind::pronunciation, {}, t};
  if (senseExpression().match(t).hasMatch())
    return {DictLineKind::sense, {}, t};
  return {DictLineKind::other, {}, t};
}

QStringList dictSectionLines(const DictSection &section) {
  QString joined = section.lines.join(u'\n');
  // The limit counts UTF-16 units over the joined text, line feeds included; the ellipsis ends the
  // line that was cut and later lines are dropped.
  if (joined.size() > kDictSectionChars)
    joined = joined.left(kDictSectionChars) + QStringLiteral("…");
  return joined.split(u'\n');
}

QCoro::Task<DictLookup> lookUpWords(ProviderContainer &providers, QStringList candidates) {
  // The container is used only before the wait; this shared pointer keeps the service alive until
  // the answer arrives.
  std::shared_ptr<DictionaryService> service = providers.read(dictionaryProvider);
  co_return co_await service->lookup(std::move(candidates), dictNativeLang());
}

} // namespace parvel
