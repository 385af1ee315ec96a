#include "core/text/text_search.h"

#include "core/util/cpus.h"
#include "core/util/text_util.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parvel {

namespace {

const char16_t *units(QStringView s) {
  return reinterpret_cast<const char16_t *>(s.data());
}

// Up to three code units that a needle unit accepts (lower-casing maps at most
// three BMP units onto one).
constexpr int kMaxUnitSet = 3;

struct UnitSet {
  char16_t unit[kMaxUnitSet];
  int size = 0;
  bool contains(char16_t c) const {
    for (int j = 0; j < size; ++j)
      if (unit[j] == c)
        return true;
    return false;
  }
};

// Finds the first start k >= from (k + m <= n) whose first unit is in `first`,
// whose last unit is in `last` and that `verify` accepts, or -1. Sixteen bytes
// of both ends are tested at once; everything else is verified only for the
// rare candidates.
template <int N, typename Verify>
qsizetype scan(const char16_t *h, qsizetype n, qsizetype m, qsizetype from, const UnitSet &first,
               const UnitSet &last, Verify &&verify) {
  const qsizetype lastStart = n - m;
  qsizetype i = from;
#if defined(__SSE2__)
  __m128i f[N], l[N];
  for (int j = 0; j < N; ++j) {
    f[j] = _mm_set1_epi16(short(first.unit[std::min(j, first.size - 1)]));
    l[j] = _mm_set1_epi16(short(last.unit[std::min(j, last.size - 1)]));
  }
  for (; i + 7 <= lastStart; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + m - 1));
    __m128i ea = _mm_cmpeq_epi16(a, f[0]);
    __m128i eb = _mm_cmpeq_epi16(b, l[0]);
    for (int j = 1; j < N; ++j) {
      ea = _mm_or_si128(ea, _mm_cmpeq_epi16(a, f[j]));
      eb = _mm_or_si128(eb, _mm_cmpeq_epi16(b, l[j]));
    }
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(ea, eb)));
    while (mask) {
      const qsizetype k = i + (__builtin_ctz(mask) >> 1);
      if (verify(k))
        return k;
      mask &= mask - 1; // each unit sets two mask bits
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= lastStart; ++i)
    if (first.contains(h[i]) && last.contains(h[i + m - 1]) && verify(i))
      return i;
  return -1;
}

template <typename Verify>
qsizetype scanAny(const char16_t *h, qsizetype n, qsizetype m, qsizetype from, const UnitSet &first,
                  const UnitSet &last, Verify &&verify) {
  if (from > n - m)
    return -1;
  switch (std::max(first.size, last.size)) {
  case 1:
    return scan<1>(h, n, m, from, first, last, verify);
  case 2:
    return scan<2>(h, n, m, from, first, last, verify);
  default:
    return scan<3>(h, n, m, from, first, last, verify);
  }
}

// Case-sensitive: plain code-unit comparison.
class ExactFinder {
public:
  explicit ExactFinder(QStringView needle) : nd_(units(needle)), m_(needle.size()) {
    first_.unit[0] = nd_[0];
    first_.size = 1;
    last_.unit[0] = nd_[m_ - 1];
    last_.size = 1;
  }
  qsizetype next(const char16_t *h, qsizetype n, qsizetype from) const {
    const qsizetype inner = std::max<qsizetype>(m_ - 2, 0);
    return scanAny(h, n, m_, from, first_, last_, [&](qsizetype k) {
      return std::memcmp(h + k + 1, nd_ + 1, size_t(inner) * sizeof(char16_t)) == 0;
    });
  }

private:
  const char16_t *nd_;
  qsizetype m_;
  UnitSet first_, last_;
};

// Case-insensitive for a lower-cased needle without surrogates: then a text
// position matches exactly when every unit lower-cases to the needle's unit,
// so the text is never copied. The first and last needle units accept every
// unit that lower-cases to them.
class FoldedFinder {
public:
  explicit FoldedFinder(QStringView lowered)
      : nd_(units(lowered)), m_(lowered.size()), table_(text::lowerSimpleTable()) {
    for (char32_t c = 0; c < 0x10000 && usable_; ++c) {
      const char16_t l = table_[c];
      if (l == nd_[0])
        usable_ = add(first_, char16_t(c));
      if (l == nd_[m_ - 1] && usable_)
        usable_ = add(last_, char16_t(c));
    }
  }
  // False when some unit has more upper-case forms than the scan can test.
  bool usable() const { return usable_; }
  qsizetype next(const char16_t *h, qsizetype n, qsizetype from) const {
    return scanAny(h, n, m_, from, first_, last_, [&](qsizetype k) {
      for (qsizetype j = 1; j + 1 < m_; ++j)
        if (table_[h[k + j]] != nd_[j])
          return false;
      return true;
    });
  }

private:
  static bool add(UnitSet &set, char16_t c) {
    if (set.size == kMaxUnitSet)
      return false;
    set.unit[set.size++] = c;
    return true;
  }

  const char16_t *nd_;
  qsizetype m_;
  const char16_t *table_;
  UnitSet first_, last_;
  bool usable_ = true;
};

bool splitsPair(const char16_t *h, qsizetype n, qsizetype pos) {
  return pos > 0 && pos < n && QChar::isHighSurrogate(h[pos - 1]) && QChar::isLowSurrogate(h[pos]);
}

// Case-insensitive for a needle with surrogates: lower-cases the text window
// by window (never splitting a pair) and searches the copy exactly.
class WindowedFinder {
public:
  explicit WindowedFinder(QStringView lowered) : exact_(lowered), m_(lowered.size()) {}

  qsizetype next(const char16_t *h, qsizetype n, qsizetype from) {
    while (from <= n - m_) {
      if (from < lowStart_ || from >= chunkEnd_)
        load(h, n, from);
      const qsizetype k =
          exact_.next(units(low_), low_.size(), from - lowStart_); // leftmost: all starts < chunkEnd_ fit
      if (k >= 0)
        return lowStart_ + k;
      from = chunkEnd_;
    }
    return -1;
  }

private:
  static constexpr qsizetype kChunk = 1 << 16;

  void load(const char16_t *h, qsizetype n, qsizetype from) {
    lowStart_ = splitsPair(h, n, from) ? from - 1 : from;
    chunkEnd_ = std::min(n, from + kChunk);
    qsizetype winEnd = std::min(n, chunkEnd_ + m_ - 1);
    if (splitsPair(h, n, winEnd))
      ++winEnd;
    low_ = text::lowerSimple(QStringView(h + lowStart_, winEnd - lowStart_));
  }

  ExactFinder exact_;
  qsizetype m_;
  QString low_;
  qsizetype lowStart_ = 0, chunkEnd_ = 0;
};

template <typename Finder> void collect(Finder &finder, QStringView text, qsizetype m, SearchResult &r) {
  const char16_t *h = units(text);
  const qsizetype n = text.size();
  qsizetype from = 0;
  for (;;) {
    const qsizetype k = finder.next(h, n, from);
    if (k < 0)
      return;
    if (r.matches.size() == kSearchMatchCap) {
      r.truncated = true;
      return;
    }
    r.matches.append(SearchMatch{k, k + m});
    from = k + m;
  }
}

// Below this many code units one thread is as quick as several.
constexpr qsizetype kParallelUnits = qsizetype(1) << 22;

// The same matches as collect, the text cut into one part per CPU, searched
// at once. Each part holds the greedy chain of matches that start in it;
// where a match of the part before reaches into a part, the chain is taken
// up again from its end until it meets the part's own (from there on the two
// are the same).
template <typename MakeFinder>
void collectAll(const MakeFinder &make, QStringView text, qsizetype m, SearchResult &r) {
  const qsizetype n = text.size();
  const int parts = n < kParallelUnits ? 1 : std::min(usableCpus(), 64);
  if (parts <= 1) {
    auto finder = make();
    collect(finder, text, m, r);
    return;
  }
  const char16_t *h = units(text);
  const auto bound = [&](int i) { return qsizetype(n * i / parts); };
  // Starts in [bound(i), bound(i + 1)): the part sees m - 1 units further.
  const auto limitOf = [&](int i) { return std::min(n, bound(i + 1) + m - 1); };
  struct Part {
    QList<SearchMatch> matches;
    bool capped = false; // more matches start in the part than it kept
  };
  std::vector<Part> found(static_cast<size_t>(parts));
  // The first part that filled the cap: the parts after it are never read.
  std::atomic<int> firstCapped{parts};
  {
    std::vector<std::thread> pool;
    pool.reserve(size_t(parts));
    for (int i = 0; i < parts; ++i)
      pool.emplace_back([&, i] {
        auto finder = make();
        Part &part = found[size_t(i)];
        const qsizetype limit = limitOf(i);
        for (qsizetype from = bound(i);;) {
          const qsizetype k = finder.next(h, limit, from);
          if (k < 0 || firstCapped.load(std::memory_order_relaxed) < i)
            break;
          if (part.matches.size() > kSearchMatchCap) {
            part.capped = true;
            int seen = firstCapped.load();
            while (i < seen && !firstCapped.compare_exchange_weak(seen, i)) {
            }
            break;
          }
          part.matches.append(SearchMatch{k, k + m});
          from = k + m;
        }
      });
    for (std::thread &t : pool)
      t.join();
  }
  qsizetype end = 0; // of the last match taken
  const auto take = [&](qsizetype k) {
    if (r.matches.size() == kSearchMatchCap) {
      r.truncated = true;
      return false;
    }
    r.matches.append(SearchMatch{k, k + m});
    end = k + m;
    return true;
  };
  for (int i = 0; i < parts; ++i) {
    const QList<SearchMatch> &own = found[size_t(i)].matches;
    qsizetype j = 0;
    if (!own.isEmpty() && own.first().start < end) {
      j = own.size();
      auto finder = make(); // a fresh one: a finder may keep a window cut at another limit
      for (qsizetype from = end;;) {
        const qsizetype k = finder.next(h, limitOf(i), from);
        if (k < 0)
          break;
        const auto at = std::lower_bound(own.begin(), own.end(), k,
                                         [](const SearchMatch &a, qsizetype s) { return a.start < s; });
        if (at != own.end() && at->start == k) {
          j = at - own.begin();
          break;
        }
        if (!take(k))
          return;
        from = k + m;
      }
    }
    for (; j < own.size(); ++j)
      if (!take(own[j].start))
        return;
    if (found[size_t(i)].capped) {
      // Rare (a part with more matches than the cap that was not reached):
      // the rest the plain way.
      auto finder = make();
      for (qsizetype from = end;;) {
        const qsizetype k = finder.next(h, n, from);
        if (k < 0 || !take(k))
          return;
        from = k + m;
      }
    }
  }
}

bool hasSurrogate(QStringView s) {
  return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isSurrogate(); });
}

QString linesAsSpaces(QStringView s) {
  QString out = s.toString();
  out.replace(u'\n', u' ');
  return out;
}

} // namespace

SearchResult searchText(QStringView text, const QString &query, bool caseSensitive) {
  if (query.isEmpty())
    return {};
  SearchResult r{query, caseSensitive, {}, false};
  const qsizetype m = query.size();
  if (caseSensitive) {
    collectAll([&] { return ExactFinder(query); }, text, m, r);
    return r;
  }
  const QString lowered = text::lowerSimple(query);
  if (!hasSurrogate(lowered)) {
    // Its tables are built once and shared by every part.
    const FoldedFinder folded(lowered);
    if (folded.usable()) {
      collectAll([&] { return folded; }, text, m, r);
      return r;
    }
  }
  collectAll([&] { return WindowedFinder(lowered); }, text, m, r);
  return r;
}

SearchPreview searchPreview(QStringView text, const SearchMatch &match) {
  constexpr qsizetype kContext = 40;
  const char16_t *h = units(text);
  const qsizetype n = text.size();
  const qsizetype s = qsizetype(std::clamp<qint64>(match.start, 0, n));
  const qsizetype e = qsizetype(std::clamp<qint64>(match.end, s, n));
  // The windows shrink rather than cut a surrogate pair in half.
  qsizetype b = std::max<qsizetype>(0, s - kContext);
  if (b < s && splitsPair(h, n, b))
    ++b;
  qsizetype a = std::min(n, e + kContext);
  if (a > e && splitsPair(h, n, a))
    --a;
  SearchPreview p;
  p.before = linesAsSpaces(text.mid(b, s - b));
  if (b > 0)
    p.before.prepend(u'\u2026');
  p.match = linesAsSpaces(text.mid(s, e - s));
  p.after = linesAsSpaces(text.mid(e, a - e));
  if (a < n)
    p.after.append(u'\u2026');
  return p;
}

} // namespace parvel
