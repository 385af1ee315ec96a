#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

namespace parvel {

// A point in time in UTC with microsecond precision. Records store and
// compare these, never their text form.
class Instant {
public:
  constexpr Instant() = default;

  static Instant now();
  static constexpr Instant fromMicros(qint64 us) { return Instant(us); }
  static constexpr Instant fromMillis(qint64 ms) { return Instant(ms * 1000); }
  static Instant fromDateTime(const QDateTime &dt);

  constexpr qint64 micros() const { return us_; }
  constexpr qint64 millis() const { return us_ >= 0 ? us_ / 1000 : -((-us_ + 999) / 1000); }
  QDateTime toDateTime() const; // UTC
  QDateTime toLocalDateTime() const;

  // "2024-05-06T07:08:09.123Z", with three more digits when the microseconds are not zero.
  QString toIso() const;
  // Accepts "Z" or an offset ("+09:00", "+0900", "+09"), 0 to 9 fraction digits,
  // "T" or a space between date and time, and a date alone. No zone means UTC.
  static std::optional<Instant> parseIso(QStringView text);

  constexpr Instant addMicros(qint64 us) const { return Instant(us_ + us); }
  constexpr Instant addMillis(qint64 ms) const { return Instant(us_ + ms * 1000); }

  constexpr auto operator<=>(const Instant &) const = default;

private:
  constexpr explicit Instant(qint64 us) : us_(us) {}
  qint64 us_ = 0;
};

} // namespace parvel
