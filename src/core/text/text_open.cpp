#include "core/text/text_open.h"

#include "core/encoding/dbcs_codec.h"
#include "core/encoding/text_codecs.h"
#include "core/encoding/utf8.h"
#include "core/i18n/tr.h"
#include "core/text/chapter_detector.h"
#include "core/util/cpus.h"
#include "core/util/errors.h"
#include "core/util/sha256.h"

#include "core/util/memory_hint.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <emmintrin.h>

namespace parvel {

namespace {

// Returns whether the text changed.
bool normalizeInPlace(QString &s) {
  bool changed = false;
  if (s.startsWith(QChar(0xFEFF))) {
    s.remove(0, 1);
    changed = true;
  }
  qsizetype r = s.indexOf(u'\r');
  if (r < 0)
    return changed;
  const qsizetype n = s.size();
  char16_t *d = reinterpret_cast<char16_t *>(s.data());
  qsizetype w = r;
  while (r < n) {
    // d[r] is a CR; everything left of w is final, nothing right of r is touched yet.
    d[w++] = u'\n';
    r += (r + 1 < n && d[r + 1] == u'\n') ? 2 : 1;
    qsizetype next = QStringView(d, n).indexOf(u'\r', r);
    if (next < 0)
      next = n;
    if (next > r && w != r)
      std::memmove(d + w, d + r, size_t(next - r) * sizeof(char16_t));
    w += next - r;
    r = next;
  }
  s.truncate(w);
  return true;
}

} // namespace

void ensureOpenableSize(qint64 byteCount) {
  if (byteCount > kMaxTextFileBytes)
    throw FormatError(tr(QStringLiteral("1GB보다 큰 텍스트 파일은 열 수 없습니다")));
}

QString normalizeText(QString text) {
  normalizeInPlace(text);
  return text;
}

QString contentHash(QStringView text) {
  Sha256 h;
  utf8::encodeChunked(text, [&](QByteArrayView chunk) { h.add(chunk); });
  return h.hexDigest();
}

bool looksBinaryText(QStringView text) {
  if (text.isEmpty())
    return false;
  const qsizetype n = std::min(text.size(), kBinaryProbeUnits);
  qsizetype suspicious = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t c = text[i].unicode();
    if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFD)
      ++suspicious;
  }
  return double(suspicious) / double(n) > 0.05;
}

namespace {

// How the bytes of one encoding become UTF-16 units. Every decoder here is
// stateless at a line feed: LF is never a trail byte of CP949, GBK or Big5,
// never inside a UTF-8 sequence and one unit of its own in UTF-16, so a text
// cut right after line feeds decodes piece by piece to exactly what it
// decodes to whole.
enum class Codec { utf8, utf16le, utf16be, dbcs, latin1 };

// Where a piece that reaches element `at` ends. A piece ends at a line end
// (after a line feed, or a CR that no line feed follows) when one is within
// kLineEndReach elements; in a longer line it is cut at the first place at or
// past at + kLineEndReach where the decoder is between two characters in the
// whole input as in the pieces (see cutFits). Both are the first of a fixed
// set of places at or past a point, so the end never moves back as `at`
// grows: pieces found apart from each other (a streamed input) tile it.
constexpr qsizetype kLineEndReach = qsizetype(16) << 10;

struct PieceEnd {
  qsizetype at = 0;
  bool lineEnds = true; // at a line end or the end of the input, not inside a line
};

quint16 elementAt(const uchar *e, qsizetype i, int unitBytes, Codec codec) {
  if (unitBytes == 1)
    return e[i];
  const uchar *u = e + 2 * i;
  return codec == Codec::utf16le ? quint16(u[0] | (u[1] << 8)) : quint16((u[0] << 8) | u[1]);
}

// Whether a piece may end right before element p (0 < p < n of `e`).
// UTF-8: before a byte that starts a sequence or follows four continuation
// bytes (then the one before stands alone). UTF-16: not inside a surrogate
// pair. CP949, GBK and Big5: after a byte below 0x40, which no pair of
// theirs ends with. Never between CR and LF, which become one line feed.
bool cutFits(const uchar *e, qsizetype p, int unitBytes, Codec codec) {
  const quint16 prev = elementAt(e, p - 1, unitBytes, codec), cur = elementAt(e, p, unitBytes, codec);
  if (prev == u'\r' && cur == u'\n')
    return false;
  switch (codec) {
  case Codec::utf8:
    if ((cur & 0xC0) != 0x80)
      return true;
    return p >= 4 && (e[p - 1] & 0xC0) == 0x80 && (e[p - 2] & 0xC0) == 0x80 && (e[p - 3] & 0xC0) == 0x80 &&
           (e[p - 4] & 0xC0) == 0x80;
  case Codec::utf16le:
  case Codec::utf16be:
    return !QChar::isHighSurrogate(prev);
  case Codec::dbcs:
    return prev < 0x40;
  case Codec::latin1:
    return true;
  }
  return true;
}

// The end of a piece reaching `at`, from elements [at, have) at `e` (e is
// element `at`); `complete`: the input ends at `have`. None when that is too
// little to tell.
std::optional<PieceEnd> pieceEndIn(const uchar *e, qsizetype at, qsizetype have, bool complete, int unitBytes,
                                   Codec codec) {
  const qsizetype n = have - at;
  const qsizetype reach = std::min(n, kLineEndReach);
  for (qsizetype i = 0; i < reach; ++i) {
    const quint16 c = elementAt(e, i, unitBytes, codec);
    if (c == u'\n')
      return PieceEnd{at + i + 1, true};
    if (c == u'\r') {
      if (i + 1 >= n)
        return complete ? std::optional(PieceEnd{have, true}) : std::nullopt;
      if (elementAt(e, i + 1, unitBytes, codec) != u'\n')
        return PieceEnd{at + i + 1, true};
    }
    if (unitBytes == 1 && c != u'\r') {
      // The rest of the reach up to its next CR or LF at memchr's speed.
      const void *lf = std::memchr(e + i + 1, '\n', size_t(reach - i - 1));
      qsizetype stop = lf ? qsizetype(static_cast<const uchar *>(lf) - e) : reach;
      if (const void *cr = std::memchr(e + i + 1, '\r', size_t(stop - i - 1)))
        stop = qsizetype(static_cast<const uchar *>(cr) - e);
      i = stop - 1;
    }
  }
  if (n <= kLineEndReach)
    return complete ? std::optional(PieceEnd{have, true}) : std::nullopt;
  // Past the reach the first line end or fitting cut, whichever comes first.
  for (qsizetype p = kLineEndReach; p < n; ++p) {
    const quint16 prev = elementAt(e, p - 1, unitBytes, codec);
    if (prev == u'\n' || (prev == u'\r' && elementAt(e, p, unitBytes, codec) != u'\n'))
      return PieceEnd{at + p, true};
    if (cutFits(e, p, unitBytes, codec))
      return PieceEnd{at + p, false};
  }
  return complete ? std::optional(PieceEnd{have, true}) : std::nullopt;
}

struct Source {
  Codec codec = Codec::utf8;
  const DbcsTable *dbcs = nullptr;
  const uchar *data = nullptr; // the body: without the byte-order mark the decoder skips
  qsizetype elements = 0;      // bytes, or units for UTF-16
  int unitBytes = 1;

  QByteArrayView raw(qsizetype from, qsizetype to) const {
    return QByteArrayView(data + from * unitBytes, (to - from) * unitBytes);
  }
  // The end of a piece reaching element `at` (see pieceEndIn).
  PieceEnd pieceEnd(qsizetype at) const;
};

PieceEnd Source::pieceEnd(qsizetype at) const {
  if (at >= elements)
    return {elements, true};
  return *pieceEndIn(data + at * unitBytes, at, elements, true, unitBytes, codec);
}

void widenLatin1(const uchar *s, qsizetype n, char16_t *d) {
  qsizetype i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i + 8), _mm_unpackhi_epi8(v, zero));
  }
  for (; i < n; ++i)
    d[i] = s[i];
}

// Decodes the bytes of `elements` elements at `data` into `out`; returns the
// units written.
qsizetype decodeRange(const Source &src, const uchar *data, qsizetype elements, char16_t *out,
                      bool *hadErrors) {
  const QByteArrayView raw(data, elements * src.unitBytes);
  switch (src.codec) {
  case Codec::utf8:
    return utf8::decodeLossyInto(raw, out, hadErrors);
  case Codec::dbcs:
    return src.dbcs->decodeLossyInto(raw, out, hadErrors);
  case Codec::latin1:
    widenLatin1(reinterpret_cast<const uchar *>(raw.data()), raw.size(), out);
    return raw.size();
  case Codec::utf16le:
  case Codec::utf16be: {
    const qsizetype units = elements;
    const bool native = (src.codec == Codec::utf16le) == (QSysInfo::ByteOrder == QSysInfo::LittleEndian);
    if (native) {
      std::memcpy(out, raw.data(), size_t(units) * 2);
    } else {
      const uchar *p = reinterpret_cast<const uchar *>(raw.data());
      for (qsizetype i = 0; i < units; ++i) {
        quint16 u;
        std::memcpy(&u, p + 2 * i, 2);
        out[i] = char16_t(qbswap(u));
      }
    }
    return units;
  }
  }
  return 0;
}

// The source for an encoding id; throws UnsupportedEncodingError as the codecs do.
Source sourceFor(QByteArrayView bytes, const QString &id) {
  Source src;
  const auto *p = reinterpret_cast<const uchar *>(bytes.data());
  qsizetype skip = 0;
  if (id == u"utf-8") {
    src.codec = Codec::utf8;
    if (bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
      skip = 3;
  } else if (id == u"utf-16le" || id == u"utf-16be") {
    const bool le = id == u"utf-16le";
    src.codec = le ? Codec::utf16le : Codec::utf16be;
    src.unitBytes = 2;
    if (bytes.size() >= 2 && ((le && p[0] == 0xFF && p[1] == 0xFE) || (!le && p[0] == 0xFE && p[1] == 0xFF)))
      skip = 2;
  } else if (id == u"cp949" || id == u"gbk" || id == u"big5") {
    src.codec = Codec::dbcs;
    src.dbcs = &DbcsTable::get(id == u"cp949" ? DbcsCodePage::cp949
                               : id == u"gbk" ? DbcsCodePage::gbk
                                              : DbcsCodePage::big5);
  } else if (id == u"latin1") {
    src.codec = Codec::latin1;
  } else {
    TextCodecs::decode({}, id); // throws the codecs' own error
    throw UnsupportedEncodingError(id);
  }
  src.data = p + skip;
  src.elements = (bytes.size() - skip) / src.unitBytes;
  return src;
}

// Normalises units in place (a leading U+FEFF only when `first`); returns the
// new length and tells whether anything changed.
qsizetype normalizeUnits(char16_t *d, qsizetype n, bool first, bool *changed) {
  qsizetype r = 0;
  if (first && n > 0 && d[0] == 0xFEFF) {
    r = 1;
    *changed = true;
  }
  const char16_t *cr = std::find(d + r, d + n, u'\r');
  if (cr == d + n && r == 0)
    return n;
  // Everything before the first CR moves down by the mark, if any.
  qsizetype w = 0;
  while (r < n) {
    const qsizetype next = qsizetype(std::find(d + r, d + n, u'\r') - d);
    if (w != r)
      std::memmove(d + w, d + r, size_t(next - r) * sizeof(char16_t));
    w += next - r;
    r = next;
    if (r < n) {
      *changed = true;
      d[w++] = u'\n';
      r += (r + 1 < n && d[r + 1] == u'\n') ? 2 : 1;
    }
  }
  return w;
}

// One piece of the text: its normalised length, line starts and chapters
// relative to its own start, and what its part of the hash is made of.
struct Piece {
  qsizetype from = 0, to = 0; // elements of the source
  bool startsLine = true;     // else it goes on with a line of the piece before
  bool endsLine = true;       // else its last line goes on in the next piece
  const uchar *raw = nullptr; // its bytes: in the input, or in `input`
  LargeBuffer input;          // the bytes read for it when the input is not in memory
  qsizetype units = 0;
  bool hashRaw = false;            // its source bytes are already the UTF-8 form
  LargeBuffer utf8;                // else its UTF-8 form when a worker made it,
  qsizetype utf8Bytes = -1;        // this long (-1: not made)
  std::vector<quint32> lineStarts; // after each line feed
  bool longLines = false;          // a line between two of them is too long to be one
  QList<ChapterMark> chapters;
};

void indexPiece(const char16_t *d, qsizetype n, Piece &piece) {
  const QStringView text(d, n);
  qsizetype start = 0;
  qint64 line = 0;
  while (true) {
    const char16_t *lfAt = std::find(d + start, d + n, u'\n');
    const qsizetype end = qsizetype(lfAt - d);
    const qsizetype len = end - start;
    // A part of a line the piece shares with its neighbour is no line to
    // test: that line is longer than any heading (a piece is cut inside a
    // line only where no line end is near).
    const bool partOfLine = (line == 0 && !piece.startsLine) || (end == n && !piece.endsLine);
    if (!partOfLine && len >= 1 && len <= kMaxChapterLineLength) {
      if (auto h = matchChapterHeader(text.sliced(start, len)))
        piece.chapters.append({start, line, std::move(h->title)});
    }
    if (end == n)
      break;
    if (line > 0 && len > kMaxLineUnits)
      piece.longLines = true;
    start = end + 1;
    ++line;
    piece.lineStarts.push_back(quint32(start));
  }
}

// Encodes a piece's units for the hash into its own buffer (one that any
// piece fits, so that it can serve the next).
void encodePiece(const char16_t *d, qsizetype n, qsizetype maxPiece, Piece &piece) {
  const qsizetype bound = std::max(n, maxPiece) * 3 + 2 * utf8::kMinEncodeCapacity;
  if (qsizetype(piece.utf8.size()) < n * 3 + 2 * utf8::kMinEncodeCapacity)
    piece.utf8 = LargeBuffer(size_t(bound));
  const QStringView text(d, n);
  auto *o = reinterpret_cast<uchar *>(piece.utf8.data());
  const qsizetype room = qsizetype(piece.utf8.size());
  qsizetype written = 0;
  for (qsizetype pos = 0; pos < n;)
    written += utf8::encodeInto(text, pos, o + written, room - written);
  piece.utf8Bytes = written;
}

// Decodes, normalises and indexes one piece into `d` (room for its bound).
void processPiece(const Source &src, Piece &piece, char16_t *d, bool first) {
  bool errors = false, changed = false;
  const qsizetype decoded = decodeRange(src, piece.raw, piece.to - piece.from, d, &errors);
  piece.units = normalizeUnits(d, decoded, first, &changed);
  indexPiece(d, piece.units, piece);
  piece.hashRaw = src.codec == Codec::utf8 && !errors && !changed;
}

// A text read piece by piece instead of whole: each piece is read by whoever
// decodes it, into memory that serves piece after piece, so the input is
// never all in memory and the reading runs beside the decoding. Piece k runs
// from the end of a piece reaching element k·chunk − 1 (pieceEndIn) to the
// same point for k + 1, so every piece is found without the others.
struct InputCameShort {};

class StreamedInput {
public:
  StreamedInput(const TextReadAt &readAt, qint64 skipBytes, qsizetype elements, int unitBytes, Codec codec,
                qsizetype chunk)
      : readAt_(readAt), skip_(skipBytes), elements_(elements), unitBytes_(unitBytes), codec_(codec),
        chunk_(chunk) {}

  qsizetype count() const { return std::max<qsizetype>(1, (elements_ + chunk_ - 1) / chunk_); }
  qsizetype chunk() const { return chunk_; }
  // Some read came back short: the input is not as long as it was said to be.
  bool cameShort() const { return short_.load(std::memory_order_relaxed); }

  // Finds piece `k`, reads it into `p.input` (kept if large enough) and
  // points `p.raw` at it.
  void fetch(qsizetype k, Piece &p) {
    Window w{p.input, k == 0 ? 0 : k * chunk_ - 1, 0};
    w.end = w.start;
    const PieceEnd from = k == 0 ? PieceEnd{0, true} : pieceEnd(w, w.start);
    PieceEnd to{elements_, true};
    // The end moves on with the point it is looked for from, so this is
    // never before `from` and the next piece starts right here.
    if (k + 1 < count())
      to = pieceEnd(w, (k + 1) * chunk_ - 1);
    readUpTo(w, to.at);
    p.from = from.at;
    p.to = to.at;
    p.startsLine = from.lineEnds;
    p.endsLine = to.lineEnds;
    p.raw = reinterpret_cast<const uchar *>(p.input.data()) + (from.at - w.start) * unitBytes_;
  }

private:
  struct Window {
    LargeBuffer &buffer;
    qsizetype start, end; // elements held: [start, end)
  };

  void readUpTo(Window &w, qsizetype upTo) {
    if (upTo <= w.end)
      return;
    const size_t need = size_t(upTo - w.start) * size_t(unitBytes_);
    if (w.buffer.size() < need) {
      LargeBuffer bigger(std::max(need, 2 * w.buffer.size()));
      if (w.end > w.start)
        std::memcpy(bigger.data(), w.buffer.data(), size_t(w.end - w.start) * size_t(unitBytes_));
      w.buffer = std::move(bigger);
    }
    char *const out = w.buffer.data() + (w.end - w.start) * unitBytes_;
    const qsizetype want = (upTo - w.end) * unitBytes_;
    const qsizetype got = readAt_(skip_ + qint64(w.end) * unitBytes_, out, want);
    if (got < want) {
      // Whatever follows is not the text it was said to be: no use decoding on.
      short_.store(true, std::memory_order_relaxed);
      throw InputCameShort();
    }
    w.end = upTo;
  }

  // The end of a piece reaching `at` (see pieceEndIn), reading on as far as
  // it takes.
  PieceEnd pieceEnd(Window &w, qsizetype at) {
    qsizetype step = 4096; // lines are mostly short: read little past `at` first
    for (;;) {
      readUpTo(w, std::min(elements_, std::max(w.end, at + step)));
      if (at >= w.end)
        return {elements_, true};
      const uchar *base = reinterpret_cast<const uchar *>(w.buffer.data());
      if (const std::optional<PieceEnd> end = pieceEndIn(base + (at - w.start) * unitBytes_, at, w.end,
                                                         w.end >= elements_, unitBytes_, codec_))
        return *end;
      // No line end near: a cut is past the reach.
      step = std::max(2 * step, kLineEndReach + 4096);
    }
  }

  const TextReadAt &readAt_;
  const qint64 skip_;
  const qsizetype elements_;
  const int unitBytes_;
  const Codec codec_;
  const qsizetype chunk_;
  std::atomic<bool> short_{false};
};

// Small enough that a worker's scratch stays in its caches and in few pages.
constexpr qsizetype kDefaultPieceBytes = qsizetype(256) << 10;
// Pieces of other encodings are half that: the UTF-8 form of each waits for
// the hash in a buffer of its own, with up to a window of pieces beside it
// (what the open holds on top of the text).
constexpr qsizetype kEncodedPieceElements = qsizetype(128) << 10;
constexpr int kMaxThreads = 8;
// A streamed text's clean pieces need little more than reading and decoding,
// so the hash is what the open waits for: more workers than this only take
// cores and memory bandwidth from it (measured slower).
constexpr int kMaxStreamThreads = 4;
// From this input size on the heaps' free memory goes back after the
// decoding (a few megabytes of the workers' buffers, against a millisecond).
constexpr qint64 kTrimHeapsFromBytes = qint64(4) << 20;
// Over this much of an input's end it goes back in small pages.
constexpr qint64 kReleaseFinelyBytes = qint64(8) << 20;
// How far ahead of the placed pieces the text's pages are made present.
constexpr qsizetype kPopulateAheadBytes = qsizetype(4) << 20;

} // namespace

namespace {

// By default as many elements as a byte-wide piece has bytes: the scratch and
// the hash's buffers are sized by the units, not the bytes.
qsizetype pieceElementsFor(const Source &src, const TextOpenTuning &tuning) {
  if (tuning.pieceBytes > 0)
    return std::max<qsizetype>(1, tuning.pieceBytes / src.unitBytes);
  return src.codec == Codec::utf8 ? kDefaultPieceBytes : kEncodedPieceElements;
}

// The pieces of an input in memory, cut right after the first line feed at or
// past each multiple of the piece size; a streamed input's are found by
// whoever reads them, each mostly a chunk long. `maxPiece` is the longest.
std::vector<Piece> cutPieces(const Source &src, StreamedInput *stream, const TextOpenTuning &tuning,
                             qsizetype &maxPiece) {
  std::vector<Piece> pieces;
  maxPiece = 0;
  if (stream) {
    pieces.resize(size_t(stream->count()));
    maxPiece = stream->chunk() + 1;
    return pieces;
  }
  const qsizetype pieceElements = pieceElementsFor(src, tuning);
  for (qsizetype from = 0;;) {
    Piece piece;
    piece.from = from;
    const PieceEnd end = src.pieceEnd(from + pieceElements - 1);
    piece.to = end.at;
    piece.startsLine = pieces.empty() || pieces.back().endsLine;
    piece.endsLine = end.lineEnds;
    piece.raw = src.data + from * src.unitBytes;
    pieces.push_back(std::move(piece));
    from = pieces.back().to;
    if (from >= src.elements)
      break;
  }
  for (const Piece &p : pieces)
    maxPiece = std::max(maxPiece, p.to - p.from);
  return pieces;
}

// Decodes, normalises, hashes and indexes the pieces of one input (`src.data`
// in memory, or what `stream` reads) into one text: on this thread, or on
// workers while this thread hashes.
class PieceOpen {
public:
  PieceOpen(const Source &src, StreamedInput *stream, const TextOpenTuning &tuning)
      : src_(src), stream_(stream), pieces_(cutPieces(src, stream, tuning, maxPiece_)),
        count_(qsizetype(pieces_.size())),
        // Room for the longest decode; the pages never written are never backed.
        text_(std::max<qsizetype>(src.elements, 1), Qt::Uninitialized),
        dest_(reinterpret_cast<char16_t *>(text_.data())), at_(size_t(count_) + 1, 0),
        released_(inputStart()), releasing_(tuning.releaseInput && !stream),
        // Only UTF-8 pieces can be hashed from their own bytes; any other
        // input is done with once its piece is decoded, so it goes back then
        // rather than when the hash, which runs behind the workers, gets there.
        releaseWhenPlaced_(releasing_ && src.codec != Codec::utf8) {
    adviseLargeBuffer(text_.data(), size_t(text_.size()) * sizeof(char16_t));
  }

  void run(int threads);
  // The text, its hash and its index.
  void finish(OpenedText &out);

private:
  char *inputStart() const { return reinterpret_cast<char *>(const_cast<uchar *>(src_.data)); }
  // The input before an element is handed back: in whole huge pages while
  // much of it is still to be read, to its last small page over the last
  // megabytes, where the text nearly whole and the input still held make the
  // open's peak. The part of a huge page before the first whole one is never
  // read again once that one goes. Taken by whoever places or hashes the
  // pieces in order; the pages themselves go back outside any lock.
  std::pair<char *, char *> inputDoneUpTo(qsizetype element) {
    char *const upTo = inputStart() + element * src_.unitBytes;
    char *const from = released_;
    if (qint64(src_.elements - element) * src_.unitBytes >= kReleaseFinelyBytes)
      released_ = std::max(
          from, reinterpret_cast<char *>(reinterpret_cast<quintptr>(upTo) & ~quintptr(kHugePageBytes - 1)));
    else
      released_ = std::max(from, upTo);
    return {from, released_};
  }
  void releaseInputUpTo(qsizetype element) {
    const auto [from, to] = inputDoneUpTo(element);
    releaseWholePages(from, to);
  }
  std::pair<LargeBuffer, LargeBuffer> hashPiece(qsizetype i);
  void runHere();
  void runOnWorkers(int threads);
  void buildIndex(OpenedText &out, QStringView whole);

  class Workers;

  const Source &src_;
  StreamedInput *const stream_;
  qsizetype maxPiece_ = 0;
  std::vector<Piece> pieces_;
  const qsizetype count_;
  int threads_ = 1; // the workers asked for
  QString text_;
  char16_t *const dest_;
  std::vector<qsizetype> at_; // where each piece's units go
  Sha256 hash_;
  char *released_;
  const bool releasing_;
  const bool releaseWhenPlaced_;
  // The UTF-8 form of a piece that is not its own bytes, made in a small
  // buffer that stays in the cache: a buffer per piece would be fresh memory.
  QByteArray encoded_;
};

// Hashes piece i; hands back the buffers it no longer needs.
std::pair<LargeBuffer, LargeBuffer> PieceOpen::hashPiece(qsizetype i) {
  Piece &p = pieces_[size_t(i)];
  if (p.hashRaw) {
    hash_.add(QByteArrayView(p.raw, (p.to - p.from) * src_.unitBytes));
  } else if (p.utf8Bytes >= 0) {
    hash_.add(QByteArrayView(p.utf8.data(), p.utf8Bytes));
  } else {
    if (encoded_.isEmpty())
      encoded_.resize(qsizetype(64) << 10);
    const QStringView piece(dest_ + at_[size_t(i)], p.units);
    auto *o = reinterpret_cast<uchar *>(encoded_.data());
    for (qsizetype pos = 0; pos < piece.size();)
      hash_.add(QByteArrayView(o, utf8::encodeInto(piece, pos, o, encoded_.size())));
  }
  if (releasing_ && !releaseWhenPlaced_)
    releaseInputUpTo(p.to);
  p.raw = nullptr;
  return std::make_pair(std::exchange(p.utf8, LargeBuffer()), std::exchange(p.input, LargeBuffer()));
}

// On this thread, each piece decoded straight to where it belongs.
void PieceOpen::runHere() {
  LargeBuffer input;
  for (qsizetype i = 0; i < count_; ++i) {
    Piece &piece = pieces_[size_t(i)];
    if (stream_) {
      piece.input = std::move(input);
      stream_->fetch(i, piece);
    }
    processPiece(src_, piece, dest_ + at_[size_t(i)], i == 0);
    at_[size_t(i) + 1] = at_[size_t(i)] + piece.units;
    if (releaseWhenPlaced_)
      releaseInputUpTo(piece.to);
    input = hashPiece(i).second;
  }
}

void PieceOpen::run(int threads) {
  threads_ = int(std::min<qsizetype>(threads, count_));
  if (threads_ <= 1)
    runHere();
  else
    runOnWorkers(threads_);
}

// Workers take pieces in order, decode each into a buffer of their own and
// copy it to its place once the pieces before it have reported their
// lengths, so the text's memory is first touched by the thread filling it.
// This thread hashes the placed pieces in order beside them; a worker runs at
// most `window_` pieces ahead of the hash, which bounds the input still held
// and the pieces' UTF-8 forms waiting for it. An input in memory needs no
// more than two pieces a worker (more measured no faster, only larger); a
// streamed one, whose workers also read, opened slower with fewer than four.
class PieceOpen::Workers {
public:
  Workers(PieceOpen &open, int threads)
      : o_(open), ready_(size_t(open.count_), 0), window_((open.stream_ ? 4 : 2) * qsizetype(threads) + 2) {}

  // Each worker decodes pieces until none is left or one failed.
  void work();
  // Hashes the placed pieces in order, making the text's next pages present
  // while the next piece is not there.
  void hashInOrder();
  void rethrowFailure() const {
    if (failure_)
      std::rethrow_exception(failure_);
  }

private:
  // Takes the next piece within the window, with spare buffers; false when
  // none is left to take.
  bool take(qsizetype &i);
  // Decodes piece i into the scratch (and its UTF-8 form for the hash).
  char16_t *decode(qsizetype i, LargeBuffer &scratchMemory);
  // Waits for the pieces before i to be placed; where piece i goes, or -1 on
  // a failure.
  qsizetype place(qsizetype i);
  void fail();

  PieceOpen &o_;
  // One condition each for the three kinds of waiting, so that a change
  // wakes only who waits for it: every wake-up is a system call, and on a
  // virtual machine an expensive one.
  std::mutex mutex_;
  std::condition_variable windowOpen_; // workers waiting for the hash to catch up
  std::condition_variable turnCome_;   // workers waiting for the pieces before theirs
  std::condition_variable pieceReady_; // the hashing thread, waiting for the next piece
  std::vector<char> ready_;
  std::vector<LargeBuffer> spares_;      // UTF-8 buffers of hashed pieces
  std::vector<LargeBuffer> inputSpares_; // and the buffers they were read into
  qsizetype placed_ = 0;                 // pieces whose place is known
  qsizetype placedTo_ = 0;               // the elements they cover
  qsizetype hashed_ = 0;
  qsizetype next_ = 0;
  const qsizetype window_;
  std::exception_ptr failure_;
};

void PieceOpen::Workers::fail() {
  std::lock_guard lock(mutex_);
  if (!failure_)
    failure_ = std::current_exception();
  windowOpen_.notify_all();
  turnCome_.notify_all();
  pieceReady_.notify_all();
}

bool PieceOpen::Workers::take(qsizetype &i) {
  std::unique_lock lock(mutex_);
  windowOpen_.wait(lock, [&] { return failure_ || next_ >= o_.count_ || next_ < hashed_ + window_; });
  if (failure_ || next_ >= o_.count_)
    return false;
  i = next_++;
  if (!spares_.empty()) {
    o_.pieces_[size_t(i)].utf8 = std::move(spares_.back());
    spares_.pop_back();
  }
  if (o_.stream_ && !inputSpares_.empty()) {
    o_.pieces_[size_t(i)].input = std::move(inputSpares_.back());
    inputSpares_.pop_back();
  }
  return true;
}

char16_t *PieceOpen::Workers::decode(qsizetype i, LargeBuffer &scratchMemory) {
  Piece &piece = o_.pieces_[size_t(i)];
  if (o_.stream_) {
    o_.stream_->fetch(i, piece);
    // A piece of long lines can outgrow the scratch.
    const size_t need = (size_t(piece.to - piece.from) + 1) * sizeof(char16_t);
    if (scratchMemory.size() < need)
      scratchMemory = LargeBuffer(need);
  }
  auto *scratch = reinterpret_cast<char16_t *>(scratchMemory.data());
  processPiece(o_.src_, piece, scratch, i == 0);
  // The hash's UTF-8 made here, beside the other workers, so that the
  // hashing thread only hashes.
  if (!piece.hashRaw)
    encodePiece(scratch, piece.units, o_.maxPiece_, piece);
  return scratch;
}

qsizetype PieceOpen::Workers::place(qsizetype i) {
  Piece &piece = o_.pieces_[size_t(i)];
  qsizetype to;
  std::pair<char *, char *> inputDone{nullptr, nullptr};
  {
    std::unique_lock lock(mutex_);
    turnCome_.wait(lock, [&] { return failure_ || placed_ == i; });
    if (failure_)
      return -1;
    to = o_.at_[size_t(i)];
    o_.at_[size_t(i) + 1] = to + piece.units;
    placed_ = i + 1;
    placedTo_ = piece.to;
    // Every piece up to this one is decoded.
    if (o_.releaseWhenPlaced_)
      inputDone = o_.inputDoneUpTo(piece.to);
    // Bytes the hash does not take are done with.
    if (o_.stream_ && !piece.hashRaw) {
      piece.raw = nullptr;
      inputSpares_.push_back(std::move(piece.input));
    }
  }
  turnCome_.notify_all();
  releaseWholePages(inputDone.first, inputDone.second);
  return to;
}

void PieceOpen::Workers::work() {
  LargeBuffer scratchMemory;
  try {
    scratchMemory = LargeBuffer((size_t(o_.maxPiece_) + 1) * sizeof(char16_t));
  } catch (...) {
    fail();
    return;
  }
  qsizetype i = 0;
  while (take(i)) {
    char16_t *scratch = nullptr;
    try {
      scratch = decode(i, scratchMemory);
    } catch (...) {
      fail();
      return;
    }
    const qsizetype to = place(i);
    if (to < 0)
      return;
    std::memcpy(o_.dest_ + to, scratch, size_t(o_.pieces_[size_t(i)].units) * sizeof(char16_t));
    bool awaited;
    {
      std::lock_guard lock(mutex_);
      ready_[size_t(i)] = 1;
      awaited = hashed_ == i; // else the hash finds it ready when it gets there
    }
    if (awaited)
      pieceReady_.notify_one();
  }
}

void PieceOpen::Workers::hashInOrder() {
  // While the next piece is not there, this thread makes the text's next
  // pages present, so that the workers' copies do not stop for the page
  // faults (each of which holds up the pieces after it).
  char *const textStart = reinterpret_cast<char *>(o_.dest_);
  char *populated = textStart;
  bool canPopulate = true;
  for (;;) {
    qsizetype i;
    {
      std::unique_lock lock(mutex_);
      while (!failure_ && hashed_ < o_.count_ && !ready_[size_t(hashed_)]) {
        // Never past where the text is likely to end: the elements still
        // to come give at most one unit each, and about as many as those
        // placed gave (pages made present past the end would be held
        // through the rest of the open for nothing).
        const qsizetype placedUnits = o_.at_[size_t(placed_)];
        const qsizetype left = o_.src_.elements - placedTo_;
        const qsizetype likely =
            placedTo_ > 0 ? qsizetype(double(left) * double(placedUnits) / double(placedTo_)) : left;
        qsizetype room = std::min({left, likely, kPopulateAheadBytes / qsizetype(sizeof(char16_t))});
        // An input handed back as its pieces are placed still holds
        // `left` elements: with the pages made present ahead, text and
        // input together stay within the text's likely end, the open's
        // peak (near the end the workers make the last pages themselves).
        if (o_.releaseWhenPlaced_)
          room = std::min(room, likely - left * o_.src_.unitBytes / qsizetype(sizeof(char16_t)));
        char *const ahead =
            textStart + (placedUnits + std::max<qsizetype>(room, 0)) * qsizetype(sizeof(char16_t));
        if (!canPopulate || populated >= ahead) {
          pieceReady_.wait(lock);
          continue;
        }
        lock.unlock();
        char *const upTo = std::min(ahead, populated + kHugePageBytes);
        canPopulate = populateForWriting(populated, upTo);
        populated = upTo;
        lock.lock();
      }
      if (failure_ || hashed_ >= o_.count_)
        break;
      i = hashed_;
    }
    std::pair<LargeBuffer, LargeBuffer> spare;
    try {
      spare = o_.hashPiece(i);
    } catch (...) {
      fail();
      break;
    }
    {
      std::lock_guard lock(mutex_);
      hashed_ = i + 1;
      if (spare.first.size() > 0)
        spares_.push_back(std::move(spare.first));
      if (spare.second.size() > 0)
        inputSpares_.push_back(std::move(spare.second));
    }
    // One piece more may be taken: one worker is enough to wake.
    windowOpen_.notify_one();
  }
  // Whoever still waits for the window finds every piece taken.
  windowOpen_.notify_all();
}

void PieceOpen::runOnWorkers(int threads) {
  Workers workers(*this, threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    try {
      pool.emplace_back([&workers] { workers.work(); });
    } catch (const std::system_error &) {
      break; // fewer threads than wanted
    }
  }
  if (pool.empty()) {
    runHere(); // not a single thread to be had
    return;
  }
  workers.hashInOrder();
  for (std::thread &t : pool)
    t.join();
  workers.rethrowFailure();
}

void PieceOpen::finish(OpenedText &out) {
  // The workers' buffers are freed but still held by their threads' heaps;
  // they go back before the index is joined, the open's last growth.
  if (threads_ > 1 && qint64(src_.elements) * src_.unitBytes >= kTrimHeapsFromBytes)
    releaseFreeHeapMemory();

  // Nothing reads the input any more: the parts of huge pages at its ends go
  // back too, before the index is joined.
  if (releasing_)
    releaseWholePages(inputStart(), inputStart() + src_.elements * src_.unitBytes);

  const qsizetype length = at_[size_t(count_)];
  text_.resize(length);
  if (text_.capacity() - length > 4096)
    text_.squeeze();
  ensureIndexableLength(length);
  out.hash = hash_.hexDigest();
  buildIndex(out, QStringView(text_).first(length)); // where it is now, squeezed
  out.text = length > 0 ? std::move(text_) : QString();
  out.looksBinary = looksBinaryText(out.text);
}

// The index from the pieces' own, with the cuts of the lines too long to be
// one (their text is all there now).
void PieceOpen::buildIndex(OpenedText &out, QStringView whole) {
  const qsizetype length = whole.size();
  size_t lines = 1;
  qsizetype chapters = 0;
  for (const Piece &p : pieces_) {
    lines += p.lineStarts.size();
    chapters += p.chapters.size();
  }
  out.index.length = length;
  out.index.lineStarts.reserve(qsizetype(lines));
  out.index.chapters.reserve(chapters);
  qint64 lineStart = 0; // of the line being read
  for (qsizetype i = 0; i < count_; ++i) {
    Piece &p = pieces_[size_t(i)];
    const quint32 base = quint32(at_[size_t(i)]);
    // A piece's line k (0: the one it begins in) is the index's line that
    // the start of its line k became.
    qsizetype c = 0;
    auto chaptersOfLine = [&](qint64 k) {
      for (; c < p.chapters.size() && p.chapters[c].line == k; ++c)
        out.index.chapters.append(
            {p.chapters[c].offset + base, out.index.lineStarts.size() - 1, std::move(p.chapters[c].title)});
    };
    chaptersOfLine(0);
    const qsizetype n = qsizetype(p.lineStarts.size());
    if (n > 0 && !p.longLines) {
      // Only the line the piece begins in can be too long: the others go in
      // whole, and each of their chapters on the line it starts.
      const qint64 first = qint64(p.lineStarts[0]) + base;
      appendLineCuts(whole, lineStart, first - 1, out.index);
      const qsizetype at0 = out.index.lineStarts.size();
      out.index.lineStarts.resize(at0 + n);
      quint32 *const d = out.index.lineStarts.data() + at0;
      const quint32 *const from = p.lineStarts.data();
      for (qsizetype k = 0; k < n; ++k)
        d[k] = from[k] + base;
      for (; c < p.chapters.size(); ++c)
        out.index.chapters.append(
            {p.chapters[c].offset + base, at0 + p.chapters[c].line - 1, std::move(p.chapters[c].title)});
      lineStart = d[n - 1];
      continue;
    }
    for (qsizetype k = 0; k < n; ++k) {
      const qint64 next = qint64(p.lineStarts[size_t(k)]) + base;
      appendLineCuts(whole, lineStart, next - 1, out.index);
      out.index.lineStarts.append(quint32(next));
      lineStart = next;
      chaptersOfLine(k + 1);
    }
  }
  appendLineCuts(whole, lineStart, length, out.index);
}

// Decodes, normalises, hashes and indexes the pieces: those of the input in
// memory (`src.data`) or those `stream` reads.
void openPieces(const Source &src, StreamedInput *stream, const TextOpenTuning &tuning, OpenedText &out) {
  PieceOpen open(src, stream, tuning);
  open.run(tuning.threads > 0 ? tuning.threads
                              : std::min(usableCpus(), stream ? kMaxStreamThreads : kMaxThreads));
  open.finish(out);
}

} // namespace

OpenedText openTextBytesWith(QByteArrayView bytes, const std::optional<QString> &forcedEncoding,
                             const TextOpenTuning &tuning) {
  ensureOpenableSize(bytes.size());
  OpenedText out;
  out.detection = EncodingDetector::detect(bytes);
  out.encoding = forcedEncoding.value_or(out.detection.encoding);
  const Source src = sourceFor(bytes, out.encoding);
  openPieces(src, nullptr, tuning, out);
  return out;
}

std::optional<TextStreamHead> readTextStreamHead(qint64 size, const TextReadAt &readAt) {
  // The head decides the encoding, as it does for a text in memory.
  TextStreamHead head;
  head.bytes =
      QByteArray(qsizetype(std::min<qint64>(size, EncodingDetector::kSampleSize)), Qt::Uninitialized);
  if (readAt(0, head.bytes.data(), head.bytes.size()) != head.bytes.size())
    return std::nullopt;
  head.detection = EncodingDetector::detect(head.bytes);
  return head;
}

std::optional<OpenedText> openTextStreamWith(qint64 size, const TextReadAt &readAt,
                                             const TextStreamHead &head,
                                             const std::optional<QString> &forcedEncoding,
                                             const TextOpenTuning &tuning) {
  ensureOpenableSize(size);
  OpenedText out;
  out.detection = head.detection;
  out.encoding = forcedEncoding.value_or(out.detection.encoding);
  Source src = sourceFor(head.bytes, out.encoding);
  const qint64 skip = qint64(src.data - reinterpret_cast<const uchar *>(head.bytes.constData()));
  src.data = nullptr;
  src.elements = qsizetype((size - skip) / src.unitBytes);
  StreamedInput stream(readAt, skip, src.elements, src.unitBytes, src.codec, pieceElementsFor(src, tuning));
  try {
    openPieces(src, &stream, tuning, out);
  } catch (const InputCameShort &) {
    return std::nullopt;
  }
  // A file that shrank or grew while it was read is read again, whole.
  char past;
  if (stream.cameShort() || readAt(size, &past, 1) != 0)
    return std::nullopt;
  return out;
}

std::optional<OpenedText> openTextStreamWith(qint64 size, const TextReadAt &readAt,
                                             const std::optional<QString> &forcedEncoding,
                                             const TextOpenTuning &tuning) {
  ensureOpenableSize(size);
  const std::optional<TextStreamHead> head = readTextStreamHead(size, readAt);
  if (!head)
    return std::nullopt;
  return openTextStreamWith(size, readAt, *head, forcedEncoding, tuning);
}

OpenedText openTextBytes(QByteArrayView bytes, const std::optional<QString> &forcedEncoding) {
  return openTextBytesWith(bytes, forcedEncoding, {});
}

} // namespace parvel
