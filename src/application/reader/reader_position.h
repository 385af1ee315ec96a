#pragma once

#include "application/reader/item_position.h"
#include "application/reader/line_segments.h"
#include "application/reader/page_estimator.h"
#include "application/reader/reading_place.h"
#include "core/text/text_index.h"
#include "core/util/instant.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace parvel {

// Who moves the text: the user, automatic scrolling or speech.
enum class ReadingMode { Manual, AutoScroll, TtsFollow };

// The reader's position and what hangs on it, without widgets: the current
// offset and at-end flag from the list's visible rows, the page estimate, the
// return chip after a big quick move, and the reading place (the debounced
// progress save and the reading sessions). GUI thread only.
class ReaderPosition : public QObject {
  Q_OBJECT
public:
  using Clock = std::function<Instant()>;
  struct Hooks {
    // Moves the list so the line's leading edge is at alignment x its height.
    std::function<void(qint64 line, double alignment)> jumpList;
    // After a jump has been saved (speech follows it).
    std::function<void(qint64 offset)> jumped;
  };

  ReaderPosition(PlaceServices services, QString bookHash, TextIndex index, Hooks hooks, Clock clock = {},
                 QObject *parent = nullptr);
  ~ReaderPosition() override;

  // Reads the stored progress and opens the first session. The start is the
  // initial offset, else the stored one, else 0, clamped into the text; an
  // initial offset arms tracking at once. Returns the start.
  qint64 begin(std::optional<qint64> initialOffset);

  qint64 offset() const { return offset_; }
  bool atBottom() const { return atBottom_; }
  bool userMoved() const { return userMoved_; }
  // Arms tracking (the first move of the user or of a command); the page
  // counts from the top again.
  void markUserMoved() {
    userMoved_ = true;
    jumpTarget_.reset();
    speechTarget_ = false;
  }
  ReadingMode mode() const { return mode_; }
  void setMode(ReadingMode mode) { mode_ = mode; }

  // The list reported its visible rows.
  void onPositionsChanged(const QList<ItemPosition> &items);
  // Shows a position without moving the list or saving it (the bottom bar's
  // slider while it is dragged); the jump at its end follows.
  void previewPosition(qint64 offset, bool atBottom) { setPosition(offset, atBottom); }
  // Speech the list follows reached the sentence starting here: that is the
  // reader's place while it is shown (the lines the following brings in
  // above it are not where the reader is), saved as a move is.
  void followSpeech(qint64 sentenceStart);
  // The jump the panels, the scrubber and the return chip use.
  void jumpToOffset(qint64 offset, double alignment = 0.0, bool trackReturn = true);
  // Writes the progress now.
  void persistProgress(qint64 offset, bool atEnd);
  void touchActivity();
  void flushSession(std::optional<Instant> endedAt = std::nullopt);
  // Reading here again after flushSession: a new session opens now.
  void resumeSession();

  // Settings or window size changed.
  void resetPageCalibration() { pages_.reset(); }
  // Characters per screen measured at fixed places of the text: the pages
  // hold from now on, wherever the reader goes.
  void calibratePages(const QList<qint64> &samples) { pages_.calibrate(samples); }
  // The exact target of the last jump while the list still shows it.
  std::optional<qint64> jumpTarget() const { return jumpTarget_; }
  std::optional<PageInfo> pageInfo() const { return pages_.pageInfo(); }
  double charsPerPage() const { return pages_.charsPerPage(); }
  const PageEstimator &pages() const { return pages_; }
  qint64 bigMoveChars() const { return pages_.bigMoveChars(); }

  std::optional<qint64> returnAnchor() const { return returnAnchor_; }
  void showReturnAnchor(qint64 offset);
  void clearReturnAnchor();

  qint64 lastSavedOffset() const { return lastSavedOffset_; }
  const ReadingSessionTracker &session() const { return place_.session(); }
  // The reading place; the screen adds its teardown steps to its close.
  ReadingPlace &place() { return place_; }

  // The screen closes: runs the screen's steps, saves a position not saved
  // yet, asks for a push, stores the session and leaves the page position for
  // the books tab. Once.
  void close();

  void setSaveDelay(std::chrono::milliseconds d) { place_.setSaveDelay(d); }
  void setReturnChipDuration(std::chrono::milliseconds d) { chipTimer_.setInterval(d); }

  static constexpr int kSaveDelayMs = ReadingPlace::kSaveDelayMs;
  static constexpr int kReturnChipMs = 12000;
  static constexpr qint64 kQuickMoveMs = 1500;

signals:
  void offsetChanged(qint64 offset);
  void atBottomChanged(bool atBottom);
  void pageInfoChanged();
  void returnAnchorChanged();

private:
  TextRange lineRange(qint64 line) const;
  void setPosition(qint64 offset, bool atBottom);
  // The row the reader stores for this place.
  ReadingPlace::Spot spotAt(qint64 offset, bool atEnd) const;

  ReadingPlace place_;
  QString hash_;
  TextIndex index_;
  Hooks hooks_;
  Clock clock_;

  qint64 offset_ = 0;
  bool atBottom_ = false;
  bool userMoved_ = false;
  ReadingMode mode_ = ReadingMode::Manual;
  PageEstimator pages_;
  std::optional<qint64> jumpTarget_; // the last jump's target until the next move
  struct Shown {
    qint64 top;
    qint64 bottom;
    bool atEnd;
  };
  std::optional<Shown> shown_; // what the list reported last
  bool speechTarget_ = false;  // the target is the sentence speech is at

  std::optional<qint64> returnAnchor_;
  QTimer chipTimer_;
  qint64 moveOriginOffset_ = -1;
  Instant moveOriginAt_;

  qint64 pendingOffset_ = 0;
  qint64 lastSavedOffset_ = -1;
  bool closed_ = false;
};

} // namespace parvel
