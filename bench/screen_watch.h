#pragma once
// The X screen watched from outside the application: each change to its
// pixels, as the X server's DAMAGE extension reports drawing on the root
// window (a window's drawing is the screen's), checked against a copy of
// the screen (a repaint of the same pixels is no change). Tells when the
// screen has been still for a while: what a user sees settle, the rows, the
// counts, the scroll bar, the covers and any late repaint alike.

#include <QElapsedTimer>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bench {

class ScreenWatch {
public:
  struct Change {
    double at = 0; // ms on the clock, when the changed pixels were asked for
    // The changed pixels' rectangle.
    int x = 0, y = 0, width = 0, height = 0;
  };

  // None without an X display ($DISPLAY) or its DAMAGE extension.
  static std::unique_ptr<ScreenWatch> open() {
    int screenNo = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNo);
    if (!c || xcb_connection_has_error(c)) {
      if (c)
        xcb_disconnect(c);
      return nullptr;
    }
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (!ext || !ext->present) {
      xcb_disconnect(c);
      return nullptr;
    }
    // The extension answers nothing before its version is asked.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNo && it.rem; ++i)
      xcb_screen_next(&it);
    if (!it.rem) {
      xcb_disconnect(c);
      return nullptr;
    }
    auto w = std::unique_ptr<ScreenWatch>(new ScreenWatch);
    w->c_ = c;
    w->root_ = it.data->root;
    w->width_ = it.data->width_in_pixels;
    w->height_ = it.data->height_in_pixels;
    w->firstEvent_ = ext->first_event;
    return w;
  }

  ~ScreenWatch() {
    stop();
    xcb_disconnect(c_);
  }

  // Against the screen as it is now: before the clock starts, the copy of a
  // whole screen being no part of what is timed.
  bool arm() {
    stop();
    changes_.clear();
    if (!capture(0, 0, width_, height_, &shadow_))
      return false;
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // Created before the caller starts anything: a round trip.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return true;
  }

  // The changes from now on, timed on `clock` (started).
  void begin(const QElapsedTimer &clock) {
    clock_ = &clock;
    running_ = true;
    thread_ = std::thread([this] { run(); });
  }

  // Waits until no pixel has changed for `quietMs` after at least one change
  // (at most `limitMs` on the clock); the last change's time, or none.
  std::optional<double> untilStill(int quietMs, int limitMs) {
    std::unique_lock l(m_);
    for (;;) {
      const double now = clock_->nsecsElapsed() / 1e6;
      if (!changes_.empty() && now - changes_.back().at >= quietMs)
        return changes_.back().at;
      if (now >= limitMs)
        return std::nullopt;
      cv_.wait_for(l, std::chrono::milliseconds(10));
    }
  }

  std::vector<Change> changes() {
    std::lock_guard l(m_);
    return changes_;
  }

  void stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
    }
    if (damage_) {
      xcb_damage_destroy(c_, damage_);
      xcb_flush(c_);
      damage_ = 0;
    }
  }

private:
  ScreenWatch() = default;

  // The pixels of a rectangle of the screen, 32 bits each, row after row.
  bool capture(int x, int y, int w, int h, std::vector<uint32_t> *out) {
    xcb_get_image_reply_t *r =
        xcb_get_image_reply(c_,
                            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x), int16_t(y),
                                          uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (!r)
      return false;
    const int bytes = xcb_get_image_data_length(r);
    const bool ok = bytes == w * h * 4;
    if (ok) {
      out->resize(size_t(w) * size_t(h));
      std::memcpy(out->data(), xcb_get_image_data(r), size_t(bytes));
    }
    free(r);
    return ok;
  }

  void run() {
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    std::vector<uint32_t> part;
    while (running_) {
      ::poll(&fd, 1, 20);
      int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
      while (xcb_generic_event_t *e = xcb_poll_for_event(c_)) {
        if ((e->response_type & 0x7f) == firstEvent_ + XCB_DAMAGE_NOTIFY) {
          const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
          x0 = std::min<int>(x0, d->area.x);
          y0 = std::min<int>(y0, d->area.y);
          x1 = std::max<int>(x1, d->area.x + d->area.width);
          y1 = std::max<int>(y1, d->area.y + d->area.height);
        }
        free(e);
      }
      x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width_), y1 = std::min(y1, height_);
      if (x1 <= x0 || y1 <= y0)
        continue;
      // Asked now: the pixels read are what the screen showed by then.
      const double at = clock_->nsecsElapsed() / 1e6;
      if (!capture(x0, y0, x1 - x0, y1 - y0, &part))
        continue;
      // The rectangle of the pixels that changed.
      int cx0 = x1, cy0 = y1, cx1 = x0, cy1 = y0;
      const int w = x1 - x0;
      for (int row = 0; row < y1 - y0; ++row) {
        uint32_t *was = shadow_.data() + size_t(y0 + row) * size_t(width_) + size_t(x0);
        const uint32_t *now = part.data() + size_t(row) * size_t(w);
        if (std::memcmp(was, now, size_t(w) * 4) == 0)
          continue;
        int first = 0, last = w - 1;
        while (was[first] == now[first])
          ++first;
        while (was[last] == now[last])
          --last;
        cx0 = std::min(cx0, x0 + first), cx1 = std::max(cx1, x0 + last + 1);
        cy0 = std::min(cy0, y0 + row), cy1 = std::max(cy1, y0 + row + 1);
        std::memcpy(was, now, size_t(w) * 4);
      }
      if (cx1 > cx0) {
        std::lock_guard l(m_);
        changes_.push_back({at, cx0, cy0, cx1 - cx0, cy1 - cy0});
        cv_.notify_all();
      }
    }
  }

  xcb_connection_t *c_ = nullptr;
  xcb_window_t root_ = 0;
  int width_ = 0, height_ = 0;
  uint8_t firstEvent_ = 0;
  xcb_damage_damage_t damage_ = 0;
  const QElapsedTimer *clock_ = nullptr;
  std::vector<uint32_t> shadow_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Change> changes_;
};

} // namespace bench
