#include "data/local/formats/epub/epub_loader.h"

#include "core/archive/zip_reader.h"
#include "core/async/await_job.h"
#include "core/async/shared_task.h"
#include "core/encoding/text_codecs.h"
#include "core/epub/data_url.h"
#include "core/epub/epub_package.h"
#include "core/epub/xhtml_extract.h"
#include "core/i18n/tr.h"
#include "core/util/book_hash.h"
#include "core/util/memory_hint.h"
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
    QFile file(epub.path());
    const bool opened = file.open(QIODevice::ReadOnly);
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

} // namespace

EpubOpenResult openEpubSync(const QString &path, const std::optional<QString> &coversDir) {
  UnpackBudget budget;
  return openEpubSyncWithin(path, coversDir, budget);
}

EpubOpenResult openEpubSyncWithin(const QString &path, const std::optional<QString> &coversDir,
                                  UnpackBudget &budget) {
  const EpubArchive epub(path);

  const QSet<QString> encrypted =
      epub.contains(QStringLiteral("META-INF/encryption.xml"))
          ? encryptedUris(epub.readText(QStringLiteral("META-INF/encryption.xml")))
          : QSet<QString>();
  if (!epub.contains(QStringLiteral("META-INF/container.xml")))
    throw FormatError(tr(QStringLiteral("epub 형식이 아닙니다 (META-INF/container.xml 없음)")));
  const std::optional<QString> opf =
      containerOpfPath(epub.readText(QStringLiteral("META-INF/container.xml")));
  if (!opf)
    throw FormatError(tr(QStringLiteral("epub container.xml 에 OPF 경로가 없습니다")));
  if (encrypted.contains(opf->toLower()))
    throw EpubDrmException();

  const EpubPackage pkg = parseOpf(epub.readText(*opf));
  const QString packageFolder = folderOf(*opf);
  if (pkg.pages.isEmpty())
    throw EpubNoTextError(tr(QStringLiteral("epub spine 이 비어 있습니다 (본문 문서 없음)")));

  // Only what the manifest lists is read from the container.
  QSet<QString> listed;
  listed.reserve(pkg.manifest.size());
  for (const QString &href : pkg.manifest)
    if (const std::optional<QString> path = tryResolveHref(packageFolder, href))
      listed.insert(path->toLower());
  auto listedEntry = [&](const std::optional<QString> &path) -> const ZipEntryInfo * {
    return path && listed.contains(path->toLower()) ? epub.find(*path) : nullptr;
  };

  // The spine up to its first encrypted document, each document taken out
  // once however often it is listed. A picture page is not taken out: its
  // picture is shown where it stands.
  struct Place {
    qsizetype doc = -1;                    // into docPaths, or -1 for a picture page
    const ZipEntryInfo *picture = nullptr; // the picture a page shows, SVG documents too
    QString key;                           // the lower-cased archive path
    bool direct = false;                   // an XHTML spine item itself, no fallback
    QStringList aliases;                   // the lower-cased paths of its fallback chain's other items
  };
  QList<QString> docPaths;
  QList<bool> docIsSvg;
  QList<Place> order;
  QHash<QString, qsizetype> known;
  bool encryptedDoc = false;
  for (const EpubPackage::Page &page : pkg.pages) {
    const std::optional<QString> doc = tryResolveHref(packageFolder, page.href);
    if (!doc)
      continue; // an href that cannot be decoded names nothing
    const QString key = doc->toLower();
    const ZipEntryInfo *entry = epub.find(key);
    if (!entry)
      continue;
    QStringList aliases;
    for (const QString &href : page.chain)
      if (const std::optional<QString> other = tryResolveHref(packageFolder, href))
        aliases.append(other->toLower());
    if (page.picture && (!page.svg || encrypted.contains(key))) {
      order.append(Place{-1, entry, key, false, aliases}); // an encrypted picture only shows broken
      continue;
    }
    if (encrypted.contains(key)) {
      encryptedDoc = true;
      break;
    }
    auto it = known.constFind(key);
    if (it == known.constEnd()) {
      it = known.insert(key, docPaths.size());
      docPaths.append(*doc);
      docIsSvg.append(page.svg);
    }
    order.append(Place{*it, page.svg ? entry : nullptr, key, !page.svg && !page.fallback, aliases});
  }
  bool directText = false; // text from a document read before fallbacks and pictures were
  QHash<QString, qint64> docStarts, anchors;
  QList<EpubImageAnchor> images;
  QList<EpubStyleRange> styles;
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
  // Links to another item of a place's fallback chain lead to the place,
  // unless that item is a place of its own.
  auto addAliases = [&](const QStringList &aliases, qint64 start) {
    for (const QString &alias : aliases)
      if (!docStarts.contains(alias))
        docStarts.insert(alias, start);
  };
  QList<PicturePage> waiting;
  auto placeWaiting = [&](qint64 lineStart, bool ownLine) {
    for (const PicturePage &page : std::as_const(waiting)) {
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
    waiting.clear();
  };

  // The documents' texts one after another, a blank line between two, each
  // copied to its place as the spine reaches it. Its room is taken once, as
  // much as the documents can decode to: untouched, it costs no memory, and
  // the kernel may back it with huge pages, since a long book's text is tens
  // of megabytes and taking it in 4 KiB faults costs more than writing it.
  // Threads copy into it while the next places are found, each its own
  // range, lines between documents included, so that finding a place touches
  // none of its pages; it only moves (when entities made the text outgrow
  // its room) while no thread copies.
  QString joined;
  qsizetype length = 0; // what the places found so far take
  std::shared_mutex moving;
  {
    qint64 room = 0;
    for (const Place &place : std::as_const(order))
      if (place.doc >= 0) {
        const quint64 size = epub.find(docPaths[place.doc])->size;
        room += (size > kEpubDocumentCap ? 0 : qint64(size)) + 3;
      }
    joined.reserve(qsizetype(std::min<qint64>(room, kMaxEpubTextChars + 3 * qint64(order.size()))));
    adviseLargeBuffer(joined.data(), size_t(joined.capacity()) * sizeof(QChar));
  }
  QChar *joinedAt = joined.data(); // read under `moving`
  auto makeRoom = [&](qsizetype more) {
    const qsizetype need = length + more;
    if (need <= joined.capacity())
      return;
    std::unique_lock lock(moving);
    joined.resize(length); // what is kept when it moves
    joined.reserve(std::max(need, 2 * joined.capacity()));
    joinedAt = joined.data();
  };
  struct Laid {
    qsizetype start = 0, size = 0; // the document's text in `joined`
    qsizetype lead = 0;            // line feeds before it at its first place
    XhtmlDoc doc;                  // its images, ids and styles
  };
  auto write = [&](qsizetype at, qsizetype lead, QStringView text) {
    QChar *out = std::fill_n(joinedAt + at - lead, lead, QChar(u'\n'));
    std::copy(text.cbegin(), text.cend(), out);
  };
  std::vector<Laid> laid(size_t(docPaths.size()));
  // Which SVG documents draw something; each written by the thread that
  // lays it out, before its place is found.
  std::vector<char> svgDrawn(size_t(docPaths.size()), 0);
  // Places that repeat a document copy its text once every text is in.
  struct Repeat {
    qsizetype from, to, lead, size;
  };
  std::vector<Repeat> repeats;
  // The places still to come of each document: what it gave is let go after
  // its last, so the next documents' small allocations reuse that memory.
  std::vector<qsizetype> placesLeft(size_t(docPaths.size()));
  for (const Place &place : std::as_const(order))
    if (place.doc >= 0)
      ++placesLeft[size_t(place.doc)];
  docStarts.reserve(order.size());
  anchors.reserve(order.size());
  qint64 textChars = 0;
  bool anyText = false;
  // One place of the spine; a document's first place takes room for the
  // text it was laid out to, a later one repeats that text.
  auto placeIn = [&](const Place &place, XhtmlDoc *fresh, qsizetype freshSize) {
    if (place.doc < 0) {
      waiting.append(PicturePage{place.key, {place.picture->name}, {}, place.aliases});
      return;
    }
    Laid &x = laid[size_t(place.doc)];
    const qint64 mark = length;
    const qsizetype gap = anyText ? 2 : 0;
    auto takeRoom = [&](qsizetype size) {
      makeRoom(gap + size);
      length += gap + size;
      return mark + gap;
    };
    if (fresh) {
      // Many documents within their own caps must not add up to gigabytes.
      if ((textChars += freshSize) > kMaxEpubTextChars)
        throwTooLong();
      x.doc = std::move(*fresh);
      x.size = freshSize;
      x.lead = gap;
      if (x.size > 0)
        x.start = takeRoom(x.size);
    } else if (x.size > 0) {
      repeats.push_back({x.start, takeRoom(x.size), gap, x.size});
    }
    const QString &key = place.key;
    const QString docFolder = folderOf(docPaths[place.doc]);
    // A picture of the book, or one the document carries in a data: URL.
    auto pictureOf = [&](const XhtmlImage &img) -> std::optional<QString> {
      if (isDataUrl(img.src))
        return img.src;
      const ZipEntryInfo *entry = listedEntry(tryResolveHref(docFolder, img.src));
      if (!entry || isDataUrl(entry->name))
        return std::nullopt; // an entry so named would be taken for a data: URL
      return entry->name;
    };
    if (x.size == 0) {
      // A page of pictures only keeps them (an SVG page that draws is its
      // drawing); one with nothing to show goes.
      PicturePage page{key, {}, x.doc.anchors, place.aliases};
      if (place.picture && svgDrawn[size_t(place.doc)])
        page.entries.append(place.picture->name);
      for (const XhtmlImage &img : std::as_const(x.doc.images))
        if (std::optional<QString> entry = pictureOf(img))
          page.entries.append(std::move(*entry));
      if (!page.entries.isEmpty())
        waiting.append(std::move(page));
      return;
    }
    placeWaiting(anyText ? mark + 1 : 0, anyText);
    anyText = true;
    const qint64 base = mark + gap;
    docStarts.insert(key, base);
    addAliases(place.aliases, base);
    directText = directText || place.direct;

    for (const XhtmlImage &img : std::as_const(x.doc.images))
      if (std::optional<QString> entry = pictureOf(img))
        images.append(EpubImageAnchor{base + img.offset, std::move(*entry)});
    for (auto it = x.doc.anchors.constBegin(); it != x.doc.anchors.constEnd(); ++it) {
      const QString anchorKey = key + u'#' + it.key();
      if (!anchors.contains(anchorKey))
        anchors.insert(anchorKey, base + it.value());
    }
    for (const XhtmlStyle &st : std::as_const(x.doc.styles))
      styles.append(EpubStyleRange{base + st.start, base + st.end, st.tag});
  };
  auto placeOne = [&](const Place &place, XhtmlDoc *fresh = nullptr, qsizetype freshSize = 0) {
    placeIn(place, fresh, freshSize);
    if (place.doc >= 0 && --placesLeft[size_t(place.doc)] == 0)
      laid[size_t(place.doc)].doc = XhtmlDoc();
  };

  // The documents before an encrypted one are read first, so a damaged one
  // among them is reported as it would be when reading in order.
  std::vector<const ZipEntryInfo *> docEntries;
  docEntries.reserve(size_t(docPaths.size()));
  for (const QString &doc : std::as_const(docPaths))
    docEntries.push_back(epub.find(doc));
  qsizetype placed = 0;
  unpackInOrder(
      epub, docEntries, budget,
      [&](std::size_t i, QStringView decoded, QString &out) {
        return layOutDocument(decoded, docIsSvg[qsizetype(i)], out, svgDrawn[i]);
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
        std::shared_lock lock(moving);
        write(laid[i].start, laid[i].lead, text);
      });
  if (encryptedDoc)
    throw EpubDrmException();
  while (placed < order.size())
    placeOne(order[placed++]);
  for (const Repeat &r : repeats)
    write(r.to, r.lead, QStringView(joinedAt + r.from, r.size));
  joined.resize(length);
  if (!anyText && waiting.isEmpty())
    throw EpubNoTextError(tr(QStringLiteral("epub 본문을 추출하지 못했습니다")));
  laid = {};
  const qsizetype joinedLength = joined.size();
  ensureIndexableLength(joinedLength + waiting.size());
  OpenedText text;
  text.text = normalizeText(std::move(joined));
  text.text.squeeze(); // gives back the room the markup took (shrunk in place)
  const bool lengthChanged = text.text.size() != joinedLength;
  // A book of pictures only has no text to know it by: it is the file. So
  // is one whose text all comes from fallbacks or SVG documents, as when it
  // could only be read in its own layout.
  const bool picturesOnly = text.text.isEmpty();
  // The hash and the index each read the whole text: they run side by side,
  // unless lines are still to be added to the text the hash reads.
  QString hash;
  std::exception_ptr hashFailure;
  std::jthread hasher;
  auto hashIt = [&, view = QStringView(text.text)] {
    try {
      hash = directText ? contentHash(view) : fileSha256Hex(path);
    } catch (...) {
      hashFailure = std::current_exception();
    }
  };
  if (!directText || waiting.isEmpty()) {
    try {
      hasher = std::jthread(hashIt);
    } catch (const std::system_error &) {
    }
  }
  if (!hasher.joinable())
    hashIt();
  if (!waiting.isEmpty()) {
    // One line of its own for each page after the last text (each page
    // after the first in a book of pictures only).
    const QList<PicturePage> tail = std::exchange(waiting, {});
    for (qsizetype i = 0; i < tail.size(); ++i) {
      if (!picturesOnly || i > 0)
        text.text.append(u'\n');
      waiting = {tail[i]};
      placeWaiting(text.text.size(), true);
    }
  }
  text.encoding = QStringLiteral("epub");
  text.detection =
      EncodingDetection{QStringLiteral("epub"), 1.0, {EncodingCandidate{QStringLiteral("epub"), 1.0}}};
  text.index = buildTextIndex(text.text);
  if (!lengthChanged) {
    std::optional<QList<ChapterMark>> toc;
    try {
      toc = tocChapters(epub, pkg, packageFolder, docStarts, anchors, text.index);
    } catch (const AppError &) {
      // A damaged table of contents leaves the chapters found in the text.
    }
    if (toc)
      text.index.chapters = std::move(*toc);
  }
  text.looksBinary = false;
  if (hasher.joinable())
    hasher.join();
  if (hashFailure)
    std::rethrow_exception(hashFailure);
  text.hash = std::move(hash);

  if (coversDir)
    saveCover(epub, pkg, packageFolder, *coversDir, text.hash);

  EpubOpenResult result;
  result.path = path;
  result.text = std::move(text);
  result.title = pkg.title;
  result.author = pkg.creator;
  result.picturesOnly = picturesOnly;
  if (!lengthChanged) {
    // Offsets only fit the text when normalising moved nothing.
    result.images = std::move(images);
    result.styles = std::move(styles);
    result.documentStarts = std::move(docStarts);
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
  if (std::optional<EpubOpenResult> got = co_await std::move(early))
    co_return std::move(*got);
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
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw AppError(QStringLiteral("%1: %2").arg(path, file.errorString()));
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
