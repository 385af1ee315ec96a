/*
 * Turns untyped JSON from the page into checked messages and applies them to the reading position:
 * the current spine index, the ratio last reported and the ratio to restore. Jumps asked for by a
 * message go through goSpine, which only changes state and returns a load step for the caller to
 * carry out. When a page has loaded, call loaded before takeRecord, since it moves the state to a
 * document reached by a link and drops a restore ratio meant for another one. A saved position can
 * then be mapped to the text reader by textOffsetOfWebPlace.
 */
#include "application/epub_web/epub_web_session.h"

#include "core/i18n/tr.h"
#include "core/util/ordered_json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// A finite number's truncation when it indexes a list of `size`.
std::optional<int> indexIn(const QJsonValue &v, int size) {
  if (!v.isDouble())
    return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d))
    return std::nullopt;
  // Truncation comes before the range check: in a list of 3, 2.9 gives 2 and -0.5 gives 0, while
  // 3.0 gives none. Comparing as doubles keeps a huge number from reaching the int conversion.
  const double t = std::trunc(d);
  if (t < 0 || t >= double(size))
    return std::nullopt;
  return int(t);
}

// A NaN would pass through std::clamp unchanged. An infinity becomes 0 too, not 1.
double clampRatio(double r) {
  return std::isfinite(r) ? std::clamp(r, 0.0, 1.0) : 0.0;
}

} // namespace

std::optional<PageMessage> readPageMessage(const QJsonValue &message, int total, int tocCount) {
  if (!message.isObject())
    return std::nullopt;
  const QJsonObject o = message.toObject();
  const QJsonValue actValue = o.value(QStringLiteral("act"));
  if (!actValue.isString())
    return std::nullopt;
  const QString act = actValue.toString();
  PageMessage m;
  if (act == u"back") {
    m.act = PageAct::back;
  } else if (act == u"text") {
    m.act = PageAct::text;
  } else if (act == u"prev") {
    m.act = PageAct::prev;
  } else if (act == u"next") {
    m.act = PageAct::next;
  } else if (act == u"goto" || act == u"toc") {
    const bool go = act == u"goto";
    // The same field counts spine documents for "goto" and contents entries for "toc", so each
    // needs its own bound.
    const std::optional<int> i = indexIn(o.value(QStringLiteral("i")), go ? total : tocCount);
    if (!i)
      return std::nullopt;
    m.act = go ? PageAct::go : PageAct::toc;
    m.index = *i;
  } else if (act == u"menu") {
    const QJsonValue on = o.value(QStringLiteral("on"));
    if (!on.isBool())
      return std::nullopt;
    m.act = PageAct::menu;
    m.on = on.toBool();
  } else if (act == u"link") {
    const QJsonValue u = o.value(QStringLiteral("u"));
    if (!u.isString())
      return std::nullopt;
    m.act = PageAct::link;
    m.url = u.toString();
  } else if (act == u"tap") {
    const QJsonValue y = o.value(QStringLiteral("y"));
    if (!y.isDouble() || !std::isfinite(y.toDouble()))
      return std::nullopt;
    const QJsonValue x = o.value(QStringLiteral("x"));
    // An absent x is allowed but a malformed one is not: null or a string rejects the whole tap
    // instead of falling back to the middle.
    if (!x.isUndefined() && (!x.isDouble() || !std::isfinite(x.toDouble())))
      return std::nullopt;
    m.act = PageAct::tap;
    m.ratio = clampRatio(y.toDouble());
    m.across = x.isUndefined() ? 0.5 : clampRatio(x.toDouble());
  } else if (act == u"scroll") {
    const QJsonValue r = o.value(QStringLiteral("r"));
    if (!r.isDouble() || !std::isfinite(r.toDouble()))
      return std::nullopt; // a report without a number keeps the ratio
    m.act = PageAct::scroll;
    m.ratio = clampRatio(r.toDouble());
  } else {
    return std::nullopt;
  }
  return m;
}

std::optional<qint64> textOffsetOfWebPlace(const ExtractedEpub &epub,
                                           const std::optional<ReadingProgress> &place,
                                           const QHash<QString, qint64> &documentStarts, qint64 textLength) {
  if (!place || !place->pageIndex || *place->pageIndex < 0 || *place->pageIndex >= epub.spineFiles.size())
    return std::nullopt;
  const QString file = QDir::cleanPath(epub.spineFiles[*place->pageIndex]);
  // The slash keeps a sibling such as "book2" from passing as inside "book", and leaves a relative
  // name to look up after the cut.
  const QString folder = QDir::cleanPath(epub.folder) + u'/';
  if (!file.startsWith(folder))
    return std::nullopt;
  const auto start = documentStarts.constFind(file.mid(folder.size()).toLower());
  if (start == documentStarts.constEnd())
    return std::nullopt;
  // The document runs to the next one's start (less the empty line between).
  qint64 end = textLength;
  // The hash has no order, so all starts are scanned for the nearest later one. With starts 0, 102
  // and 300 in a text of 500, the document at 0 ends at 100, and a ratio of 0.5 gives offset 50.
  for (const qint64 other : documentStarts)
    if (other > *start && other - 2 < end)
      end = other - 2;
  const double ratio = clampRatio(place->scrollRatio.value_or(0.0));
  // The outer clamp keeps the offset inside the text even when a start lies beyond textLength.
  return std::clamp<qint64>(*start + qint64(std::floor(double(end - *start) * ratio)), 0, textLength);
}

EpubWebSession::EpubWebSession(ExtractedEpub epub, const std::optional<ReadingProgress> &stored)
    : epub_(std::move(epub)) {
  for (int i = 0; i < epub_.spineFiles.size(); ++i) {
    const QString path = QDir::cleanPath(epub_.spineFiles[i]);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Each document is entered under its listed path and under the one with links resolved, so
    // spineOf finds it by either. The canonical path is empty for a file that does not exist. A
    // file listed twice in the spine maps to its later index.
    for (const QString &p : {path, canonical}) {
      if (p.isEmpty())
        continue;
      byPath_.insert(p, i);
      byLowerPath_.insert(p.toLower(), i);
    }
  }
  const qint64 page = stored && stored->pageIndex ? *stored->pageIndex : 0;
  // The inner max keeps the bounds valid for an empty spine, where the index is 0. With 5
  // documents a stored page of 9 gives 4.
  spine_ = int(std::clamp<qint64>(page, 0, std::max(0, total() - 1)));
  restore_ = stored && stored->scrollRatio ? clampRatio(*stored->scrollRatio) : 0.0;
  ratio_ = restore_;
}

EpubWebSession::Step EpubWebSession::apply(const PageMessage &m) {
  switch (m.act) {
  case PageAct::back:
    return {Step::close};
  case PageAct::text:
    return {Step::closeForText};
  case PageAct::prev:
    return goSpine(spine_ - 1);
  case PageAct::next:
    return goSpine(spine_ + 1);
  case PageAct::go:
    return goSpine(m.index);
  case PageAct::toc: {
    if (m.index < 0 || m.index >= epub_.toc.size())
      return {};
    const EpubTocEntry &e = epub_.toc[m.index];
    // A negative spine index leads to no document, so the reader stays where they are.
    if (e.spine < 0)
      return {};
    return goSpine(e.spine, e.fragment);
  }
  case PageAct::menu:
    // Only remembered here; takeRecord passes it to the next document's page.
    menu_ = m.on;
    return {};
  case PageAct::scroll:
    ratio_ = m.ratio;
    return {};
  case PageAct::link:
  case PageAct::tap:
    return {}; // the screen's own: an address checked against the book, a page command
  }
  return {};
}

EpubWebSession::Step EpubWebSession::goSpine(int index, std::optional<QString> fragment) {
  if (index < 0 || index >= total())
    return {};
  // For the current document ratio_ is kept until the page reports again, so closing before that
  // stores the old place. restore_ is cleared in both cases.
  if (index != spine_)
    ratio_ = 0; // another document: its own position, not the previous one's
  spine_ = index;
  restore_ = 0;
  return {Step::load, index, std::move(fragment)};
}

EpubWebSession::Step EpubWebSession::goSpineEnd(int index) {
  Step step = goSpine(index);
  // Set after goSpine, which clears restore_. An index out of range gives no load step and must
  // leave the pending restore alone.
  if (step.kind == Step::load)
    restore_ = 1.0;
  return step;
}

int EpubWebSession::spineOf(const QString &localFile) const {
  const QString path = QDir::cleanPath(localFile);
  if (const auto it = byPath_.constFind(path); it != byPath_.constEnd())
    return *it;
  return byLowerPath_.value(path.toLower(), -1);
}

bool EpubWebSession::loaded(const QString &localFile) {
  const int index = spineOf(localFile);
  // When the loaded document is already the current one, as after goSpine, restore_ has to survive
  // for takeRecord.
  if (index < 0 || index == spine_)
    return false;
  spine_ = index;
  ratio_ = 0;
  restore_ = 0;
  return true;
}

QByteArray EpubWebSession::takeRecord(const QString &title, double fontSize, double viewWidth,
                                      const QString &anchor) {
  QJsonArray toc;
  for (const EpubTocEntry &e : epub_.toc)
    toc.append(jsonObjectOf({{QStringLiteral("label"), e.label},
                             {QStringLiteral("spine"), e.spine},
                             {QStringLiteral("sub"), e.fragment.has_value()}}));
  const JsonMembers texts{
      {QStringLiteral("toc"), tr(QStringLiteral("☰ 목차"))},
      {QStringLiteral("text"), tr(QStringLiteral("텍스트 모드"))},
      {QStringLiteral("menu"), tr(QStringLiteral("☰ 메뉴"))},
      {QStringLiteral("tocTitle"), tr(QStringLiteral("목차"))},
      {QStringLiteral("tocEmpty"), tr(QStringLiteral("목차 정보가 없습니다"))},
  };
  // Zoom is relative to a font size of 17 and sent as text: 17 gives "1.00" and 20.4 gives "1.20".
  // A width of zero or less is replaced by 400.
  JsonMembers record{
      {QStringLiteral("title"), title},
      {QStringLiteral("toc"), toc},
      {QStringLiteral("spine"), spine_},
      {QStringLiteral("total"), total()},
      {QStringLiteral("zoom"), QString::number(fontSize / 17.0, 'f', 2)},
      {QStringLiteral("restore"), restore_},
      {QStringLiteral("menu"), menu_},
      {QStringLiteral("viewW"), viewWidth > 0 ? viewWidth : 400.0},
      {QStringLiteral("t"), jsonObjectOf(texts)},
  };
  if (!anchor.isEmpty())
    record.push_back({QStringLiteral("anchor"), anchor});
  if (epub_.rightToLeft)
    record.push_back({QStringLiteral("rtl"), true});
  // A document without an entry in fixedLayout counts as not fixed.
  if (epub_.fixedLayout.value(spine_, false))
    record.push_back({QStringLiteral("fixed"), true});
  restore_ = 0;
  return orderedJsonText(record);
}

ReadingProgress EpubWebSession::progressToStore(const QString &bookHash,
                                                const std::optional<ReadingProgress> &stored) const {
  ReadingProgress p;
  p.bookHash = bookHash;
  p.charOffset = stored ? stored->charOffset : 0;
  p.pageIndex = spine_;
  // With 5 documents, a ratio of 1.0 is stored as 0.9999 at index 3 and as 1.0 at index 4.
  p.scrollRatio = spine_ < total() - 1 ? std::min(ratio_, kRatioBeforeLastDocument) : ratio_;
  p.updatedAt = Instant::now();
  return p;
}

} // namespace parvel
