// The reader's pointer on the text: taps, long-press selection, right clicks,
// the highlight editor and moving speech by a tap.

#include "presentation/reader/reader_view.h"

#include "application/async/spawn.h"
#include "application/reader/book_annotations.h"
#include "application/reader/reader_annotations.h"
#include "core/i18n/tr.h"
#include "core/text/word_lookup.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/text_util.h"
#include "presentation/reader/line_list/reader_line_list.h"
#include "presentation/reader/reader_line_model.h"
#include "presentation/ui/snack_bar.h"

#include <QMouseEvent>
#include <QTouchEvent>

namespace parvel {

// Turns pointer events on the line list into taps, text selections and annotations. A left press
// is followed by press_ until its release, which either ends a selection or counts as a tap;
// beginSelection makes a held press a selection and later moves extend it. The two ends live in
// selAnchor_ and selExtent_ and reach the model through showSelection. A finished selection opens
// the highlight editor, and a right click goes straight to the annotation under it. A lost press
// clears the selection. Handled events do not reach the list.
bool ReaderView::eventFilter(QObject *watched, QEvent *event) {
  if ((watched != list_->viewport() && watched != list_) || disposed_)
    return QWidget::eventFilter(watched, event);
  bool handled = false;
  guarded([&] {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // The list itself is watched too, but positions are read in viewport coordinates, so only
      // the viewport's mouse events count.
      if (watched != list_->viewport())
        break;
      auto *e = static_cast<QMouseEvent *>(event);
      if (e->button() == Qt::RightButton) {
        annotateSentenceAt(e->position());
        handled = true;
      } else if (e->button() == Qt::LeftButton) {
        press_.press(e->position());
        // With highlighting and the dictionary both off, a long press has nothing to offer and the
        // timer stays idle.
        if (settings_.longPressHighlight || settings_.longPressDictionary)
          longPressTimer_.start();
        handled = true;
      }
      break;
    }
    case QEvent::MouseMove: {
      if (watched != list_->viewport())
        break;
      auto *e = static_cast<QMouseEvent *>(event);
      // Once a selection runs, moves extend it. Before that, a move the tracker no longer accepts
      // as a still press stops the long-press timer.
      if (press_.selecting())
        extendSelection(e->position());
      else if (!press_.move(e->position()))
        longPressTimer_.stop();
      handled = press_.pressed();
      break;
    }
    case QEvent::MouseButtonRelease: {
      if (watched != list_->viewport())
        break;
      auto *e = static_cast<QMouseEvent *>(event);
      if (e->button() != Qt::LeftButton)
        break;
      // Stopped before the release is judged, so that a late timeout cannot begin a selection for
      // a finished press.
      longPressTimer_.stop();
      switch (press_.release()) {
      case PressTracker::Release::endSelection:
        finishSelection();
        break;
      case PressTracker::Release::tap:
        tapAt(e->position());
        break;
      case PressTracker::Release::none:
        break;
      }
      handled = true;
      break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
      // A second finger is a gesture, not a selection.
      if (static_cast<QTouchEvent *>(event)->pointCount() > 1)
        pressLost();
      break;
    // After these events the matching release may never arrive, so the press is given up here.
    case QEvent::TouchCancel:
    case QEvent::UngrabMouse:
    case QEvent::FocusOut:
    case QEvent::WindowDeactivate:
      pressLost();
      break;
    default:
      break;
    }
  });
  return handled || QWidget::eventFilter(watched, event);
}

// Does nothing when neither a press nor a selection is under way, which spares a redraw on each
// change of focus.
void ReaderView::pressLost() {
  if (press_.pressed() || selAnchor_ || selExtent_)
    cancelSelection();
}

// Paused speech still counts, as long as it has reached a sentence.
bool ReaderView::sentenceShown() const {
  const TtsPlayback &s = tts_->state();
  return s.status != TtsStatus::stopped && s.sentStart >= 0;
}

// A row of spaces counts as text for taps and long presses, but not for right clicks, which ask
// for nonBlank.
bool ReaderView::rowHasText(QPointF pos, bool nonBlank) const {
  const std::optional<qint64> row = list_->rowAt(pos);
  if (!row)
    return false;
  const QStringView text = model_->rowText(*row);
  return nonBlank ? !text::trimmedView(text).isEmpty() : !text.isEmpty();
}

// A tap has three meanings, tried in order: moving speech to the tapped text, turning the page in
// the upper or lower zone, and toggling the chrome.
void ReaderView::tapAt(QPointF pos) {
  if (disposed_)
    return;
  if (sentenceShown() && rowHasText(pos, false)) {
    moveTtsCursorAt(pos);
    return;
  }
  if (settings_.tapZoneTurn) {
    // Zones are measured against the window, so the viewport position is mapped first: with the
    // viewport 40 pixels down, a tap at 100 counts as 140.
    const double y = window() ? list_->viewport()->mapTo(window(), pos.toPoint()).y() : pos.y();
    const TapZone zone = verticalTapZone(y, windowHeight());
    if (zone != TapZone::middle) {
      pageScroll(zone == TapZone::back ? -1 : +1);
      return;
    }
  }
  chrome_->toggleCancellingTimer();
}

void ReaderView::showSelection() {
  model_->setSelection(selectionRange(selAnchor_, selExtent_));
  list_->decorationsChanged();
}

void ReaderView::beginSelection(QPointF pos) {
  // The press can end before this runs, so it is checked again; without it, a selection would
  // start with no release to finish it.
  if (disposed_ || !press_.pressed() || !rowHasText(pos, false))
    return;
  const std::optional<qint64> at = list_->offsetNear(pos);
  if (!at)
    return;
  press_.selectionStarted();
  selAnchor_ = *at;
  selExtent_ = *at;
  showSelection();
}

void ReaderView::extendSelection(QPointF pos) {
  if (!press_.selecting())
    return;
  const std::optional<qint64> at = list_->offsetNear(pos);
  // Moves within the same character change nothing and cause no redraw.
  if (at && at != selExtent_) {
    selExtent_ = *at;
    showSelection();
  }
}

void ReaderView::cancelSelection() {
  longPressTimer_.stop();
  press_.cancel();
  selAnchor_.reset();
  selExtent_.reset();
  // Run after both ends are reset, so that it clears the marked range from the model.
  showSelection();
}

void ReaderView::finishSelection() {
  press_.cancel();
  if (!selAnchor_)
    return;
  // The ends are copied before the reset, because the marking disappears before the editor opens.
  const qint64 anchor = *selAnchor_;
  const std::optional<qint64> extent = selExtent_;
  selAnchor_.reset();
  selExtent_.reset();
  showSelection();
  // Ends less than 2 apart mean a press held without dragging: 100 and 101 annotate whatever
  // target lies at 100, while 100 and 102 open the editor for that range.
  if (!extent || std::abs(*extent - anchor) < 2) {
    annotateAtOffset(anchor);
    return;
  }
  // A backward drag puts the extent before the anchor, so 300 dragged to 250 becomes 250 to 300.
  // The anchor stays the press offset for the dictionary lookup.
  spawn(openHighlightEditor(std::min(anchor, *extent), std::max(anchor, *extent), std::nullopt, anchor));
}

void ReaderView::annotateSentenceAt(QPointF pos) {
  if (!rowHasText(pos, true))
    return;
  if (const std::optional<qint64> at = list_->offsetNear(pos))
    annotateAtOffset(*at);
}

void ReaderView::annotateAtOffset(qint64 offset) {
  // The target can be a highlight already there, which the editor then changes instead of adding a
  // new one.
  const std::optional<AnnotationTarget> target =
      annotationTargetAt(model_->text(), model_->index(), model_->highlights(), offset);
  if (target)
    spawn(openHighlightEditor(target->start, target->end, target->existing, offset));
}

QCoro::Task<> ReaderView::openHighlightEditor(qint64 start, qint64 end, std::optional<Highlight> existing,
                                              qint64 pressOffset) {
  if (start >= end)
    co_return;
  QPointer<ReaderView> self(this);
  const QString preview = highlightPreview(model_->text(), start, end);
  HighlightEditorArgs args;
  args.preview = preview;
  args.color = existing ? existing->color : 0;
  args.memo = existing ? existing->memo : std::nullopt;
  args.isNew = !existing;
  args.candidates = lookupCandidates(model_->text(), pressOffset);
  args.highlightEnabled = settings_.longPressHighlight;
  args.dictionaryEnabled = settings_.longPressDictionary;
  // The editor stores its answer before it closes, so that a refused write
  // leaves it open; an answer it did not store is stored when it arrives.
  auto stored = std::make_shared<bool>(false);
  // Used by the editor and again below. The function is copied into args, so the flag is shared
  // for both copies to see it. It is set after the write, so a write that throws leaves it false.
  auto store = [self, existing, start, end, preview, stored](const HighlightEditResult &answer) {
    if (!self || self->disposed_)
      return;
    const std::optional<Highlight> record =
        highlightFromEdit(existing, answer, self->book_.hash, start, end, preview, self->now());
    if (record) {
      self->annotations_->putHighlight(*record);
    }
    *stored = true;
  };
  args.store = store;
  QCoro::Task<std::optional<HighlightEditResult>> editing =
      hooks_.panels.highlightEditor(this, providers_, std::move(args));
  const std::optional<HighlightEditResult> result = co_await std::move(editing);
  // The view may be gone after the wait, so self is tested before any member is read.
  if (!self || disposed_)
    co_return;
  if (result && !*stored) {
    try {
      store(*result);
    } catch (const std::exception &e) {
      appLogf(QStringLiteral("highlight not stored: %1"), errorText(e));
      showSnackBar(this, parvel::tr(result->deleted ? QStringLiteral("하이라이트를 삭제하지 못했습니다")
                                                    : QStringLiteral("하이라이트를 저장하지 못했습니다")));
    }
  }
  // Runs after a cancelled or failed edit too, so that the marks shown match the stored
  // highlights.
  reloadHighlights();
}

void ReaderView::reloadHighlights() {
  if (disposed_)
    return;
  model_->setHighlights(annotations_->highlights());
  list_->decorationsChanged();
}

void ReaderView::moveTtsCursorAt(QPointF pos) {
  const std::optional<qint64> at = list_->offsetNear(pos);
  if (!at)
    return;
  // A tap on spoken text is a move by the reader and also turns following back on if scrolling had
  // ended it.
  position_->markUserMoved();
  spawn(tts_->moveToOffset(*at));
  if (!ttsFollowing_) {
    ttsFollowing_ = true;
    refreshChrome();
  }
}

} // namespace parvel
