#include "application/reader/reader_position.h"

#include "application/async/spawn.h"

#include <algorithm>
#include <cstdlib>

namespace parvel {

ReaderPosition::ReaderPosition(PlaceServices services, QString bookHash, TextIndex index, Hooks hooks,
                               Clock clock, QObject *parent)
    : QObject(parent), place_(std::move(services), bookHash, {}, clock), hash_(std::move(bookHash)),
      index_(std::move(index)), hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock) : Clock([] { return Instant::now(); })) {
  // The debounced save stored the place of the move that started it.
  connect(&place_, &ReadingPlace::saved, this, [this](bool stored) {
    if (stored)
      lastSavedOffset_ = pendingOffset_;
  });
  chipTimer_.setSingleShot(true);
  chipTimer_.setInterval(kReturnChipMs);
  connect(&chipTimer_, &QTimer::timeout, this, [this] { clearReturnAnchor(); });
}

ReaderPosition::~ReaderPosition() = default;

TextRange ReaderPosition::lineRange(qint64 line) const {
  const qint64 n = index_.lineStarts.size();
  const qint64 start = index_.lineStarts.value(line, 0);
  const qint64 end = line + 1 < n ? index_.lineEnd(line) : index_.length;
  return {start, std::max(start, end)};
}

qint64 ReaderPosition::begin(std::optional<qint64> initialOffset) {
  const std::optional<ReadingProgress> stored = place_.stored();
  const qint64 wanted = initialOffset ? *initialOffset : stored ? stored->charOffset : 0;
  offset_ = std::clamp<qint64>(wanted, 0, index_.length);
  atBottom_ = initialOffset ? false : (stored && stored->atEnd());
  userMoved_ = initialOffset.has_value();
  // Opening shows the line holding the start, as a jump does.
  jumpTarget_ = offset_;
  place_.openSession(offset_);
  return offset_;
}

void ReaderPosition::setPosition(qint64 offset, bool atBottom) {
  const bool offsetMoved = offset != offset_;
  const bool bottomMoved = atBottom != atBottom_;
  offset_ = offset;
  atBottom_ = atBottom;
  if (offsetMoved)
    emit offsetChanged(offset_);
  if (bottomMoved)
    emit atBottomChanged(atBottom_);
}

void ReaderPosition::onPositionsChanged(const QList<ItemPosition> &items) {
  if (closed_ || items.isEmpty())
    return;
  qint64 first = -1;
  qint64 firstShownFrom = 0;
  qint64 last = -1;
  double lastTrailing = 0.0;
  for (const ItemPosition &p : items) {
    if (!(p.trailing > 0.0 && p.leading < 1.0))
      continue;
    if (first < 0 || p.index < first) {
      first = p.index;
      firstShownFrom = p.shownFrom;
    }
    if (last < 0 || p.index > last) {
      last = p.index;
      lastTrailing = p.trailing;
    }
  }
  if (first < 0)
    return;
  // The first character in view: of a row longer than the screen, the text
  // line at the top, not the row's start screens above it.
  const TextRange firstRange = lineRange(first);
  const qint64 top = std::clamp(firstRange.start + firstShownFrom, firstRange.start, firstRange.end);
  const TextRange lastRange = lineRange(last);
  const qint64 bottom = std::max(lastRange.start, lastRange.end);
  const bool atEnd = last == index_.lineStarts.size() - 1 && lastTrailing <= 1.0005;

  // A jump shows the line holding its target, which may start pages earlier;
  // until the next move the page is the target's, so page p of a page jump
  // reads p.
  // The spoken sentence stays the target while the list is still on its way
  // to it (a sentence below the page when it began).
  const bool targetShown = jumpTarget_ && *jumpTarget_ >= top && *jumpTarget_ <= bottom;
  if (jumpTarget_ && !targetShown && !speechTarget_)
    jumpTarget_.reset();
  shown_ = {top, bottom, atEnd};
  const std::optional<PageInfo> before = pages_.pageInfo();
  pages_.update(top, bottom, atEnd, index_.length, targetShown ? jumpTarget_ : std::nullopt);
  if (pages_.pageInfo() != before)
    emit pageInfoChanged();

  if (!userMoved_)
    return;
  // The place waits for the spoken sentence the list is on its way to.
  if (speechTarget_ && jumpTarget_ && !targetShown)
    return;
  // While the jump's target is shown and nothing moved the text, the place is
  // the target: lines the bars or the alignment bring in above it are not
  // where the reader is.
  const qint64 at = targetShown ? *jumpTarget_ : top;
  if (at == offset_ && atEnd == atBottom_)
    return;
  setPosition(at, atEnd);

  if (mode_ == ReadingMode::Manual) {
    const Instant now = clock_();
    const qint64 big = bigMoveChars();
    if (moveOriginOffset_ < 0 || now.millis() - moveOriginAt_.millis() > kQuickMoveMs) {
      moveOriginOffset_ = top;
      moveOriginAt_ = now;
    } else if (std::abs(top - moveOriginOffset_) >= big) {
      showReturnAnchor(moveOriginOffset_);
      moveOriginOffset_ = top;
      moveOriginAt_ = now;
    }
    if (returnAnchor_ && std::abs(top - *returnAnchor_) < big / 2)
      clearReturnAnchor();
  }

  touchActivity();

  pendingOffset_ = at;
  place_.moved(spotAt(at, atEnd));
}

void ReaderPosition::followSpeech(qint64 sentenceStart) {
  if (closed_)
    return;
  userMoved_ = true;
  const qint64 at = std::clamp<qint64>(sentenceStart, 0, index_.length);
  jumpTarget_ = at;
  speechTarget_ = true;
  if (at == offset_)
    return;
  // The page is the sentence's, also while the list does not move.
  if (shown_ && at >= shown_->top && at <= shown_->bottom) {
    const std::optional<PageInfo> before = pages_.pageInfo();
    pages_.update(shown_->top, shown_->bottom, shown_->atEnd, index_.length, jumpTarget_);
    if (pages_.pageInfo() != before)
      emit pageInfoChanged();
  }
  setPosition(at, atBottom_);
  pendingOffset_ = at;
  place_.moved(spotAt(at, atBottom_));
}

void ReaderPosition::jumpToOffset(qint64 offset, double alignment, bool trackReturn) {
  if (closed_)
    return;
  if (trackReturn && mode_ == ReadingMode::Manual && std::abs(offset - offset_) >= bigMoveChars())
    showReturnAnchor(offset_);
  userMoved_ = true;
  const qint64 clamped = std::clamp<qint64>(offset, 0, index_.length);
  jumpTarget_ = clamped;
  speechTarget_ = false;
  if (hooks_.jumpList)
    hooks_.jumpList(index_.lineForOffset(clamped), alignment);
  setPosition(clamped, index_.length > 0 && clamped >= index_.length);
  persistProgress(clamped, atBottom_);
  if (hooks_.jumped)
    hooks_.jumped(clamped);
}

ReadingPlace::Spot ReaderPosition::spotAt(qint64 offset, bool atEnd) const {
  return {[hash = hash_, offset, atEnd, clock = clock_](const std::optional<ReadingProgress> &before) {
            ReadingProgress p;
            p.bookHash = hash;
            p.charOffset = offset;
            if (before) {
              p.pageIndex = before->pageIndex;
              p.pageName = before->pageName;
            }
            if (atEnd)
              p.scrollRatio = 1.0;
            p.deviceName = thisDeviceName();
            p.updatedAt = clock();
            return p;
          },
          std::nullopt};
}

void ReaderPosition::persistProgress(qint64 offset, bool atEnd) {
  // A place the disk refused is kept and written with the next write; the
  // close saves again unless it was stored.
  if (place_.saveNow(spotAt(offset, atEnd)))
    lastSavedOffset_ = offset;
}

void ReaderPosition::touchActivity() {
  place_.activity(offset_);
}

void ReaderPosition::flushSession(std::optional<Instant> endedAt) {
  place_.flushSession(endedAt);
}

void ReaderPosition::resumeSession() {
  if (!closed_)
    place_.openSession(offset_);
}

void ReaderPosition::showReturnAnchor(qint64 offset) {
  if (!returnAnchor_) {
    returnAnchor_ = offset;
    emit returnAnchorChanged();
  }
  chipTimer_.start();
}

void ReaderPosition::clearReturnAnchor() {
  chipTimer_.stop();
  if (returnAnchor_) {
    returnAnchor_.reset();
    emit returnAnchorChanged();
  }
}

void ReaderPosition::close() {
  place_.close([this] {
    closed_ = true;
    chipTimer_.stop();
    ReadingPlace::Closing c;
    if (userMoved_ && offset_ != lastSavedOffset_)
      c.spot = spotAt(offset_, atBottom_);
    c.offset = offset_;
    if (const std::optional<PageInfo> info = pages_.pageInfo())
      c.pages = std::pair{info->current, info->total};
    return c;
  });
}

} // namespace parvel
