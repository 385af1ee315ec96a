#include "data/local/formats/epub/epub_loader.h"

#include "core/archive/zip_reader.h"
#include "core/async/await_job.h"
#include "core/async/shared_task.h"
#include "core/encoding/text_codecs.h"
#include "core/epub/data_url.h"
#include "core/epub/epub_package.h"
#include "core/epub/xhtml_extract.h"
#include "core/i18n/tr.h"
#include "core/text/paired_hash.h"
#include "core/util/book_hash.h"
#include "core/util/file_open.h"
#include "core/util/memory_hint.h"
#include "core/util/sha256.h"
#include "core/util/startup_trace.h"
#include "data/local/formats/early_open.h"
#include "data/local/formats/epub/epub_archive.h"
#include "data/local/formats/pdf/pdf_file_hash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace parvel {

namespace {

// Documents are extracted on up to this many threads at once.
constexpr int kMaxExtractThreads = 8;
// Buffers kept from one document for the next are let go above this size.
constexpr qsizetype kKeptBufferBytes = qsizetype(4) << 20;

[[noreturn]] void throwTooLong() {
  throw FormatError(tr(QStringLiteral("텍스트가 너무 길어 열 수 없습니다")));
}

// Inflates, decodes and lays out the documents, several at a time within the
// memory budget: layOut(i, decoded, out) lays document i out into a buffer of
// the thread's own, which it keeps from one document to the next so that it
// writes into warm pages. Then, in document order and one call at a time,
// place(i, result, length) finds where the text goes in the book, and the
// thread copies it there with copy(i, text), beside the others' copies.
// The raw bytes are gone before the markup is scanned. The first failure in
// document order is rethrown, and nothing after it is placed.
template <class LayOut, class Place, class Copy>
void unpackInOrder(const EpubArchive &epub, const std::vector<const ZipEntryInfo *> &entries,
                   UnpackBudget &budget, LayOut &&layOut, Place &&place, Copy &&copy) {
  const std::size_t n = entries.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailure{n};
  const std::size_t threads =
      std::clamp<std::size_t>(std::size_t(std::clamp(QThread::idealThreadCount(), 1, kMaxExtractThreads)), 1,
                              std::max<std::size_t>(n, 1));
  // The documents taken and not yet placed are consecutive and at most one a
  // thread, so each waits for its turn on a condition of its own and is woken
  // alone, not with every other thread at every turn.
  std::mutex turnMutex;
  std::size_t turn = 0;
  std::vector<std::condition_variable> turnCame(threads);
  std::exception_ptr error; // only the turn's holder touches it
  auto noteFailure = [&](std::size_t i) {
    for (std::size_t f = firstFailure.load(); i < f && !firstFailure.compare_exchange_weak(f, i);)
      ;
  };
  auto work = [&] {
    QFile file;
    const bool opened = openRegularFile(file, epub.path());
    // All three only grow (but after a large document): the next document is
    // inflated, decoded and laid out into warm pages, not fresh ones.
    ZipScratch raw;
    QString decoded, laid;
    auto letGoLarge = [](QString &s) {
      if (s.capacity() * qsizetype(sizeof(QChar)) > kKeptBufferBytes)
        s = QString();
    };
    // Items are taken in order: once one fails, every earlier one is taken
    // already, so the rest can be left.
    while (firstFailure.load(std::memory_order_relaxed) == n) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n)
        break;
      // Every taken item passes the budget, in order, so no later one waits
      // for a turn that never comes; one refused by its declared size costs
      // nothing.
      const quint64 cost =
          entries[i]->size > kEpubDocumentCap ? 0 : entries[i]->size * kEpubDocumentCostPerByte;
      budget.acquire(i, cost);
      std::exception_ptr failure;
      XhtmlDoc result;
      laid.truncate(0);
      if (firstFailure.load() > i) { // else an earlier one failed: this one is not needed
        try {
          if (!opened)
            throw AppError(QStringLiteral("%1: %2").arg(epub.path(), file.errorString()));
          if (entries[i]->size > kEpubDocumentCap)
            throwTooLong();
          const QStringView text =
              decodeEntryText(extractZipEntry(file, *entries[i], kEpubDocumentCap, raw), decoded);
          if (raw.out.size() > kKeptBufferBytes)
            raw = ZipScratch();
          // Room for as much text as the markup holds, taken at once rather
          // than grown into.
          if (laid.capacity() < text.size()) {
            laid = QString();
            laid.reserve(text.size());
            adviseLargeBuffer(laid.data(), size_t(laid.capacity()) * sizeof(QChar));
          }
          result = layOut(i, text, laid);
          letGoLarge(decoded); // before the copy, so no more than two texts are held at once
        } catch (...) {
          failure = std::current_exception();
          noteFailure(i);
        }
      }
      {
        std::unique_lock lock(turnMutex);
        turnCame[i % threads].wait(lock, [&] { return turn == i; });
      }
      bool placed = false;
      if (!failure && firstFailure.load() > i) {
        try {
          placed = place(i, std::move(result), laid.size());
        } catch (...) {
          failure = std::current_exception();
          noteFailure(i);
        }
      }
      if (failure && !error)
        error = failure;
      {
        std::lock_guard lock(turnMutex);
        turn = i + 1;
      }
      turnCame[(i + 1) % threads].notify_one();
      if (placed)
        copy(i, QStringView(laid));
      letGoLarge(laid);
      budget.release(cost);
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error &) {
      break; // fewer helpers, same result
    }
  }
  work();
  for (std::thread &h : helpers)
    h.join();
  if (error)
    std::rethrow_exception(error);
}

// One document laid out at the end of `out`. An SVG document that draws
// something is shown as its drawing alone (its words are in the drawing),
// so it gives no text; drawn tells which.
XhtmlDoc layOutDocument(QStringView text, bool svg, QString &out, char &drawn) {
  if (!svg)
    return extractXhtmlInto(text, out);
  drawn = svgDrawsSomething(text);
  if (drawn)
    return XhtmlDoc();
  XhtmlDoc doc = extractSvgText(text);
  out.append(doc.text);
  doc.text = QString();
  return doc;
}

// The chapters of the book's own table of contents, or none when it gives
// no place in the book (a contents list of one entry is the book's own too).
std::optional<QList<ChapterMark>> tocChapters(const EpubArchive &epub, const EpubPackage &pkg,
                                              const QString &packageFolder,
                                              const QHash<QString, qint64> &docStarts,
                                              const QHash<QString, qint64> &anchors, const TextIndex &index) {
  struct Candidate {
    const std::optional<QString> &href;
    QList<TocLink> (*parse)(QStringView);
  } candidates[] = {{pkg.navHref, &parseNavToc}, {pkg.ncxHref, &parseNcxToc}};

  QList<TocLink> links;
  QString tocFolder;
  for (const Candidate &c : candidates) {
    if (!c.href)
      continue;
    const std::optional<QString> path = tryResolveHref(packageFolder, *c.href);
    if (!path || !epub.contains(*path))
      continue;
    links = c.parse(epub.readText(*path));
    if (!links.isEmpty()) {
      tocFolder = folderOf(*path);
      break;
    }
  }
  if (links.isEmpty())
    return std::nullopt;

  QList<ChapterMark> marks;
  QSet<qint64> seen;
  for (const TocLink &link : links) {
    const qsizetype hash = link.href.indexOf(u'#');
    const QStringView target = hash >= 0 ? QStringView(link.href).left(hash) : QStringView(link.href);
    if (target.isEmpty())
      continue; // a link inside the table of contents itself
    const std::optional<QString> resolved = tryResolveHref(tocFolder, target);
    if (!resolved)
      continue;
    const QString doc = resolved->toLower();
    const auto start = docStarts.constFind(doc);
    if (start == docStarts.constEnd())
      continue; // skipped, or not in the spine
    qint64 offset = *start;
    if (hash >= 0) {
      std::optional<QString> fragment;
      try {
        fragment = percentDecode(QStringView(link.href).mid(hash + 1));
      } catch (const FormatError &) {
      }
      if (fragment)
        offset = anchors.value(doc + u'#' + *fragment, offset);
    }
    if (seen.contains(offset))
      continue; // the first title wins
    seen.insert(offset);
    marks.append(ChapterMark{offset, index.lineForOffset(offset), link.title});
  }
  if (marks.isEmpty())
    return std::nullopt;
  std::stable_sort(marks.begin(), marks.end(),
                   [](const ChapterMark &a, const ChapterMark &b) { return a.offset < b.offset; });
  return marks;
}

// Saves the cover once per book; every failure leaves the book without one.
void saveCover(const EpubArchive &epub, const EpubPackage &pkg, const QString &packageFolder,
               const QString &coversDir, const QString &hash) noexcept {
  try {
    if (!pkg.coverHref || !isBookHash(hash))
      return;
    const std::optional<QString> path = tryResolveHref(packageFolder, *pkg.coverHref);
    const ZipEntryInfo *entry = path ? epub.find(*path) : nullptr;
    if (!entry || entry->size > quint64(kMaxCoverBytes))
      return;
    const QString target = coversDir + u'/' + hash + QStringLiteral(".img");
    if (QFileInfo::exists(target))
      return; // never replaced
    const QByteArray bytes = epub.extract(*entry, quint64(kMaxCoverBytes));
    if (!QDir().mkpath(coversDir))
      return;
    // Written whole or not at all: a cover cut short is never left behind.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
      return;
    out.commit();
  } catch (...) {
  }
}

// The package the container names, with the entries it encrypts.
struct EpubContainer {
  QSet<QString> encrypted;
  EpubPackage pkg;
  QString packageFolder;
};

EpubContainer readContainer(const EpubArchive &epub) {
  EpubContainer c;
  c.encrypted = epub.contains(QStringLiteral("META-INF/encryption.xml"))
                    ? encryptedUris(epub.readText(QStringLiteral("META-INF/encryption.xml")))
                    : QSet<QString>();
  if (!epub.contains(QStringLiteral("META-INF/container.xml")))
    throw FormatError(tr(QStringLiteral("epub 형식이 아닙니다 (META-INF/container.xml 없음)")));
  const std::optional<QString> opf =
      containerOpfPath(epub.readText(QStringLiteral("META-INF/container.xml")));
  if (!opf)
    throw FormatError(tr(QStringLiteral("epub container.xml 에 OPF 경로가 없습니다")));
  if (c.encrypted.contains(opf->toLower()))
    throw EpubDrmException();

  c.pkg = parseOpf(epub.readText(*opf));
  c.packageFolder = folderOf(*opf);
  if (c.pkg.pages.isEmpty())
    throw EpubNoTextError(tr(QStringLiteral("epub spine 이 비어 있습니다 (본문 문서 없음)")));
  return c;
}

// One place of the spine.
struct Place {
  qsizetype doc = -1;                    // into docPaths, or -1 for a picture page
  const ZipEntryInfo *picture = nullptr; // the picture a page shows, SVG documents too
  QString key;                           // the lower-cased archive path
  bool direct = false;                   // an XHTML spine item itself, no fallback
  QStringList aliases;                   // the lower-cased paths of its fallback chain's other items
};

// The spine up to its first encrypted document, each document taken out
// once however often it is listed. A picture page is not taken out: its
// picture is shown where it stands.
struct SpinePlan {
  QList<QString> docPaths;
  QList<bool> docIsSvg;
  QList<Place> order;
  bool encryptedDoc = false;
};

SpinePlan planSpine(const EpubArchive &epub, const EpubContainer &c) {
  SpinePlan plan;
  QHash<QString, qsizetype> known;
  for (const EpubPackage::Page &page : c.pkg.pages) {
    const std::optional<QString> doc = tryResolveHref(c.packageFolder, page.href);
    if (!doc)
      continue; // an href that cannot be decoded names nothing
    const QString key = doc->toLower();
    const ZipEntryInfo *entry = epub.find(key);
    if (!entry)
      continue;
    QStringList aliases;
    for (const QString &href : page.chain)
      if (const std::optional<QString> other = tryResolveHref(c.packageFolder, href))
        aliases.append(other->toLower());
    if (page.picture && (!page.svg || c.encrypted.contains(key))) {
      plan.order.append(Place{-1, entry, key, false, aliases}); // an encrypted picture only shows broken
      continue;
    }
    if (c.encrypted.contains(key)) {
      plan.encryptedDoc = true;
      break;
    }
    auto it = known.constFind(key);
    if (it == known.constEnd()) {
      it = known.insert(key, plan.docPaths.size());
      plan.docPaths.append(*doc);
      plan.docIsSvg.append(page.svg);
    }
    plan.order.append(Place{*it, page.svg ? entry : nullptr, key, !page.svg && !page.fallback, aliases});
  }
  return plan;
}

// The documents' texts one after another, a blank line between two, each
// copied to its place as the spine reaches it, with the places of their
// documents, anchors, pictures and styles.
class SpineText {
public:
  SpineText(const EpubArchive &epub, const EpubContainer &c, const SpinePlan &plan)
      : epub_(epub), plan_(plan), laid_(size_t(plan.docPaths.size())),
        svgDrawn_(size_t(plan.docPaths.size()), 0), placesLeft_(size_t(plan.docPaths.size())) {
    // Only what the manifest lists is read from the container.
    listed_.reserve(c.pkg.manifest.size());
    for (const QString &href : c.pkg.manifest)
      if (const std::optional<QString> path = tryResolveHref(c.packageFolder, href))
        listed_.insert(path->toLower());
    for (const Place &place : std::as_const(plan.order))
      if (place.doc >= 0)
        ++placesLeft_[size_t(place.doc)];
    docStarts.reserve(plan.order.size());
    anchors.reserve(plan.order.size());
  }

  // Unpacks and places every document (throws what the documents' reading
  // throws, EpubDrmException for an encrypted one and EpubNoTextError when
  // nothing shows).
  void unpack(UnpackBudget &budget);
  // The joined text; the documents' laid-out parts are let go.
  QString takeText() {
    laid_ = {};
    return std::move(joined_);
  }
  qsizetype picturePagesWaiting() const { return waiting_.size(); }
  // Some text comes from a document read before fallbacks and pictures were.
  bool directText() const { return directText_; }
  // One line of its own for each page after the last text (each page after
  // the first in a book of pictures only).
  void placeTail(QString &text, bool picturesOnly);

  // Where each document, anchor, picture and styled run is in the text.
  QHash<QString, qint64> docStarts, anchors;
  QList<EpubImageAnchor> images;
  QList<EpubStyleRange> styles;

private:
  // Pages without text of their own wait for the line that shows their
  // pictures: the empty line between two documents, the first line of the
  // book before the first text, or lines added after the last. The text of
  // the documents with text, and with it every offset and the identity of a
  // book read before, stays as it was.
  struct PicturePage {
    QString key;
    QList<QString> entries;
    QHash<QString, qint64> anchors; // within the page, all at its line
    QStringList aliases;
  };
  struct Laid {
    qsizetype start = 0, size = 0; // the document's text in `joined_`
    qsizetype lead = 0;            // line feeds before it at its first place
    XhtmlDoc doc;                  // its images, ids and styles
  };
  // Places that repeat a document copy its text once every text is in.
  struct Repeat {
    qsizetype from, to, lead, size;
  };

  void reserve();
  void makeRoom(qsizetype more);
  void write(qsizetype at, qsizetype lead, QStringView text) {
    QChar *out = std::fill_n(joinedAt_ + at - lead, lead, QChar(u'\n'));
    std::copy(text.cbegin(), text.cend(), out);
  }
  void addAliases(const QStringList &aliases, qint64 start);
  void placeWaiting(qint64 lineStart, bool ownLine);
  std::optional<QString> pictureOf(const XhtmlImage &img, const QString &docFolder) const;
  void placeIn(const Place &place, XhtmlDoc *fresh, qsizetype freshSize);
  void placeOne(const Place &place, XhtmlDoc *fresh = nullptr, qsizetype freshSize = 0) {
    placeIn(place, fresh, freshSize);
    if (place.doc >= 0 && --placesLeft_[size_t(place.doc)] == 0)
      laid_[size_t(place.doc)].doc = XhtmlDoc();
  }

  const EpubArchive &epub_;
  const SpinePlan &plan_;
  QSet<QString> listed_;
  // Its room is taken once, as much as the documents can decode to:
  // untouched, it costs no memory, and the kernel may back it with huge
  // pages, since a long book's text is tens of megabytes and taking it in
  // 4 KiB faults costs more than writing it. Threads copy into it while the
  // next places are found, each its own range, lines between documents
  // included, so that finding a place touches none of its pages; it only
  // moves (when entities made the text outgrow its room) while no thread
  // copies.
  QString joined_;
  qsizetype length_ = 0; // what the places found so far take
  std::shared_mutex moving_;
  QChar *joinedAt_ = nullptr; // read under `moving_`
  std::vector<Laid> laid_;
  // Which SVG documents draw something; each written by the thread that
  // lays it out, before its place is found.
  std::vector<char> svgDrawn_;
  std::vector<Repeat> repeats_;
  // The places still to come of each document: what it gave is let go after
  // its last, so the next documents' small allocations reuse that memory.
  std::vector<qsizetype> placesLeft_;
  QList<PicturePage> waiting_;
  qint64 textChars_ = 0;
  bool anyText_ = false;
  bool directText_ = false;
};

void SpineText::reserve() {
  qint64 room = 0;
  for (const Place &place : std::as_const(plan_.order))
    if (place.doc >= 0) {
      const quint64 size = epub_.find(plan_.docPaths[place.doc])->size;
      room += (size > kEpubDocumentCap ? 0 : qint64(size)) + 3;
    }
  joined_.reserve(qsizetype(std::min<qint64>(room, kMaxEpubTextChars + 3 * qint64(plan_.order.size()))));
  adviseLargeBuffer(joined_.data(), size_t(joined_.capacity()) * sizeof(QChar));
  joinedAt_ = joined_.data();
}

void SpineText::makeRoom(qsizetype more) {
  const qsizetype need = length_ + more;
  if (need <= joined_.capacity())
    return;
  std::unique_lock lock(moving_);
  joined_.resize(length_); // what is kept when it moves
  joined_.reserve(std::max(need, 2 * joined_.capacity()));
  joinedAt_ = joined_.data();
}

// Links to another item of a place's fallback chain lead to the place,
// unless that item is a place of its own.
void SpineText::addAliases(const QStringList &aliases, qint64 start) {
  for (const QString &alias : aliases)
    if (!docStarts.contains(alias))
      docStarts.insert(alias, start);
}

void SpineText::placeWaiting(qint64 lineStart, bool ownLine) {
  for (const PicturePage &page : std::as_const(waiting_)) {
    for (const QString &entry : page.entries)
      images.append(EpubImageAnchor{lineStart, entry});
    if (!ownLine)
      continue; // sharing the first text's line, it marks no place of its own
    docStarts.insert(page.key, lineStart);
    addAliases(page.aliases, lineStart);
    for (auto it = page.anchors.constBegin(); it != page.anchors.constEnd(); ++it)
      if (const QString k = page.key + u'#' + it.key(); !anchors.contains(k))
        anchors.insert(k, lineStart);
  }
  waiting_.clear();
}

// A picture of the book, or one the document carries in a data: URL.
std::optional<QString> SpineText::pictureOf(const XhtmlImage &img, const QString &docFolder) const {
  if (isDataUrl(img.src))
    return img.src;
  const std::optional<QString> path = tryResolveHref(docFolder, img.src);
  const ZipEntryInfo *entry = path && listed_.contains(path->toLower()) ? epub_.find(*path) : nullptr;
  if (!entry || isDataUrl(entry->name))
    return std::nullopt; // an entry so named would be taken for a data: URL
  return entry->name;
}

// One place of the spine; a document's first place takes room for the text
// it was laid out to, a later one repeats that text.
void SpineText::placeIn(const Place &place, XhtmlDoc *fresh, qsizetype freshSize) {
  if (place.doc < 0) {
    waiting_.append(PicturePage{place.key, {place.picture->name}, {}, place.aliases});
    return;
  }
  Laid &x = laid_[size_t(place.doc)];
  const qint64 mark = length_;
  const qsizetype gap = anyText_ ? 2 : 0;
  auto takeRoom = [&](qsizetype size) {
    makeRoom(gap + size);
    length_ += gap + size;
    return mark + gap;
  };
  if (fresh) {
    // Many documents within their own caps must not add up to gigabytes.
    if ((textChars_ += freshSize) > kMaxEpubTextChars)
      throwTooLong();
    x.doc = std::move(*fresh);
    x.size = freshSize;
    x.lead = gap;
    if (x.size > 0)
      x.start = takeRoom(x.size);
  } else if (x.size > 0) {
    repeats_.push_back({x.start, takeRoom(x.size), gap, x.size});
  }
  const QString &key = place.key;
  const QString docFolder = folderOf(plan_.docPaths[place.doc]);
  if (x.size == 0) {
    // A page of pictures only keeps them (an SVG page that draws is its
    // drawing); one with nothing to show goes.
    PicturePage page{key, {}, x.doc.anchors, place.aliases};
    if (place.picture && svgDrawn_[size_t(place.doc)])
      page.entries.append(place.picture->name);
    for (const XhtmlImage &img : std::as_const(x.doc.images))
      if (std::optional<QString> entry = pictureOf(img, docFolder))
        page.entries.append(std::move(*entry));
    if (!page.entries.isEmpty())
      waiting_.append(std::move(page));
    return;
  }
  placeWaiting(anyText_ ? mark + 1 : 0, anyText_);
  anyText_ = true;
  const qint64 base = mark + gap;
  docStarts.insert(key, base);
  addAliases(place.aliases, base);
  directText_ = directText_ || place.direct;

  for (const XhtmlImage &img : std::as_const(x.doc.images))
    if (std::optional<QString> entry = pictureOf(img, docFolder))
      images.append(EpubImageAnchor{base + img.offset, std::move(*entry)});
  for (auto it = x.doc.anchors.constBegin(); it != x.doc.anchors.constEnd(); ++it) {
    const QString anchorKey = key + u'#' + it.key();
    if (!anchors.contains(anchorKey))
      anchors.insert(anchorKey, base + it.value());
  }
  for (const XhtmlStyle &st : std::as_const(x.doc.styles))
    styles.append(EpubStyleRange{base + st.start, base + st.end, st.tag});
}

void SpineText::unpack(UnpackBudget &budget) {
  reserve();
  // The documents before an encrypted one are read first, so a damaged one
  // among them is reported as it would be when reading in order.
  std::vector<const ZipEntryInfo *> docEntries;
  docEntries.reserve(size_t(plan_.docPaths.size()));
  for (const QString &doc : std::as_const(plan_.docPaths))
    docEntries.push_back(epub_.find(doc));
  const QList<Place> &order = plan_.order;
  qsizetype placed = 0;
  unpackInOrder(
      epub_, docEntries, budget,
      [&](std::size_t i, QStringView decoded, QString &out) {
        return layOutDocument(decoded, plan_.docIsSvg[qsizetype(i)], out, svgDrawn_[i]);
      },
      [&](std::size_t i, XhtmlDoc &&result, qsizetype size) {
        // The places before the document's first one show pictures or
        // repeat documents placed already.
        while (order[placed].doc != qsizetype(i))
          placeOne(order[placed++]);
        placeOne(order[placed++], &result, size);
        return size > 0;
      },
      [&](std::size_t i, QStringView text) {
        std::shared_lock lock(moving_);
        write(laid_[i].start, laid_[i].lead, text);
      });
  if (plan_.encryptedDoc)
    throw EpubDrmException();
  while (placed < order.size())
    placeOne(order[placed++]);
  for (const Repeat &r : repeats_)
    write(r.to, r.lead, QStringView(joinedAt_ + r.from, r.size));
  joined_.resize(length_);
  if (!anyText_ && waiting_.isEmpty())
    throw EpubNoTextError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
}

void SpineText::placeTail(QString &text, bool picturesOnly) {
  const QList<PicturePage> tail = std::exchange(waiting_, {});
  for (qsizetype i = 0; i < tail.size(); ++i) {
    if (!picturesOnly || i > 0)
      text.append(u'\n');
    waiting_ = {tail[i]};
    placeWaiting(text.size(), true);
  }
}

// The book's text, normalised, known by its hash and indexed, with the
// chapters of its own table of contents.
struct FinishedText {
  OpenedText text;
  // A book of pictures only has no text to know it by: it is the file. So
  // is one whose text all comes from fallbacks or SVG documents, as when it
  // could only be read in its own layout.
  bool picturesOnly = false;
  // Offsets only fit the text when normalising moved nothing.
  bool lengthChanged = false;
};

FinishedText finishText(const QString &path, const EpubArchive &epub, const EpubContainer &c,
                        SpineText &spine) {
  FinishedText done;
  QString joined = spine.takeText();
  const qsizetype joinedLength = joined.size();
  ensureIndexableLength(joinedLength + spine.picturePagesWaiting());
  OpenedText &text = done.text;
  text.text = normalizeText(std::move(joined));
  text.text.squeeze(); // gives back the room the markup took (shrunk in place)
  done.lengthChanged = text.text.size() != joinedLength;
  done.picturesOnly = text.text.isEmpty();
  // The hash and the index each read the whole text: they run side by side,
  // unless lines are still to be added to the text the hash reads.
  QString hash;
  std::exception_ptr hashFailure;
  std::jthread hasher;
  auto hashIt = [&, view = QStringView(text.text), direct = spine.directText()] {
    try {
      hash = direct ? pairedContentHash(view) : fileSha256Hex(path);
    } catch (...) {
      hashFailure = std::current_exception();
    }
  };
  if (!spine.directText() || spine.picturePagesWaiting() == 0) {
    try {
      hasher = std::jthread(hashIt);
    } catch (const std::system_error &) {
    }
  }
  if (!hasher.joinable())
    hashIt();
  if (spine.picturePagesWaiting() > 0)
    spine.placeTail(text.text, done.picturesOnly);
  text.encoding = QStringLiteral("epub");
  text.detection =
      EncodingDetection{QStringLiteral("epub"), 1.0, {EncodingCandidate{QStringLiteral("epub"), 1.0}}};
  text.index = buildTextIndex(text.text);
  if (!done.lengthChanged) {
    std::optional<QList<ChapterMark>> toc;
    try {
      toc = tocChapters(epub, c.pkg, c.packageFolder, spine.docStarts, spine.anchors, text.index);
    } catch (const AppError &) {
      // A damaged table of contents leaves the chapters found in the text.
    }
    if (toc)
      text.index.chapters = std::move(*toc);
  }
  text.looksBinary = false;
  startup_trace::mark("epub: indexed");
  if (hasher.joinable())
    hasher.join();
  if (hashFailure)
    std::rethrow_exception(hashFailure);
  startup_trace::mark("epub: hashed");
  text.hash = std::move(hash);
  return done;
}

} // namespace

EpubOpenResult openEpubSync(const QString &path, const std::optional<QString> &coversDir) {
  UnpackBudget budget;
  return openEpubSyncWithin(path, coversDir, budget);
}

EpubOpenResult openEpubSyncWithin(const QString &path, const std::optional<QString> &coversDir,
                                  UnpackBudget &budget) {
  const EpubArchive epub(path);
  const EpubContainer container = readContainer(epub);
  const SpinePlan plan = planSpine(epub, container);
  SpineText spine(epub, container, plan);
  spine.unpack(budget);
  startup_trace::mark("epub: unpacked");
  FinishedText done = finishText(path, epub, container, spine);

  if (coversDir)
    saveCover(epub, container.pkg, container.packageFolder, *coversDir, done.text.hash);

  EpubOpenResult result;
  result.path = path;
  result.text = std::move(done.text);
  result.title = container.pkg.title;
  result.author = container.pkg.creator;
  result.picturesOnly = done.picturesOnly;
  if (!done.lengthChanged) {
    // Offsets only fit the text when normalising moved nothing.
    result.images = std::move(spine.images);
    result.styles = std::move(spine.styles);
    result.documentStarts = std::move(spine.docStarts);
  }
  return result;
}

namespace {

EarlyOpenSlot<EpubOpenResult, std::optional<QString>> &earlyEpubs() {
  static EarlyOpenSlot<EpubOpenResult, std::optional<QString>> slot;
  return slot;
}

} // namespace

void EpubLoader::startEarlyOpen(const QString &path, const std::optional<QString> &coversDir) {
  earlyEpubs().start(path, coversDir, [path, coversDir] { return openEpubSync(path, coversDir); });
}

QCoro::Task<EpubOpenResult> EpubLoader::open(QString path, std::optional<QString> coversDir) const {
  QCoro::Task<std::optional<EpubOpenResult>> early = earlyEpubs().take(path, coversDir);
  if (std::optional<EpubOpenResult> got = co_await std::move(early)) {
    got->readEarly = true;
    co_return std::move(*got);
  }
  QFuture<EpubOpenResult> job = QtConcurrent::run(&openEpubSync, path, coversDir);
  co_return co_await awaitJob(std::move(job));
}

QByteArray extractEpubImage(const QString &path, const QString &entry) {
  if (isDataUrl(entry)) {
    if (std::optional<QByteArray> carried = dataUrlBytes(entry))
      return std::move(*carried);
    throw FormatError(trf(QStringLiteral("epub 내 이미지가 없습니다: {entry}"),
                          {{QStringLiteral("entry"), entry.left(64)}}));
  }
  QFile file;
  openRegularFileOrThrow(file, path);
  const ZipIndex index = ZipIndex::read(file, ZipNames::utf8);
  for (const ZipEntryInfo &e : index.entries)
    if (e.name == entry)
      return extractZipEntry(file, e);
  throw FormatError(
      trf(QStringLiteral("epub 내 이미지가 없습니다: {entry}"), {{QStringLiteral("entry"), entry}}));
}

// ---- image cache ----

struct EpubImageCache::State {
  QString path;
  QList<QPair<QString, QByteArray>> memory; // least recently used first
  QHash<QString, SharedTask<QByteArray>> inFlight;
  int loads = 0;

  qsizetype indexOf(const QString &entry) const {
    for (qsizetype i = 0; i < memory.size(); ++i)
      if (memory[i].first == entry)
        return i;
    return -1;
  }
  void store(const QString &entry, const QByteArray &bytes) {
    const qsizetype i = indexOf(entry);
    if (i >= 0)
      memory.removeAt(i);
    memory.append({entry, bytes});
    while (memory.size() > kCapacity)
      memory.removeFirst();
  }
};

namespace {

QCoro::Task<QByteArray> loadImage(std::shared_ptr<EpubImageCache::State> state, QString entry) {
  QFuture<QByteArray> job = QtConcurrent::run(&extractEpubImage, state->path, entry);
  QByteArray bytes;
  try {
    bytes = co_await awaitJob(std::move(job));
  } catch (...) {
    state->inFlight.remove(entry);
    throw;
  }
  state->store(entry, bytes);
  state->inFlight.remove(entry);
  co_return bytes;
}

} // namespace

EpubImageCache::EpubImageCache(QString path) : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
}

EpubImageCache::~EpubImageCache() = default;

QCoro::Task<QByteArray> EpubImageCache::bytes(QString entry) {
  std::shared_ptr<State> state = state_;
  const qsizetype cached = state->indexOf(entry);
  if (cached >= 0) {
    QPair<QString, QByteArray> item = state->memory.takeAt(cached);
    state->memory.append(item);
    co_return item.second;
  }
  SharedTask<QByteArray> load = state->inFlight.value(entry);
  if (!load.isValid()) {
    ++state->loads;
    load = SharedTask<QByteArray>::start(loadImage(state, entry));
    if (!load.isFinished())
      state->inFlight.insert(entry, load);
  }
  co_return co_await load.wait();
}

QStringList EpubImageCache::cachedEntries() const {
  QStringList out;
  for (const auto &item : state_->memory)
    out.append(item.first);
  return out;
}

int EpubImageCache::loadsStarted() const {
  return state_->loads;
}

} // namespace parvel
