/*
 * Checks two small helpers: the short text that says when something was last read, and the naming
 * of an image format from its first bytes. The table passes "now" in with its zone, so the results
 * do not depend on the machine's clock; the form that reads the clock is checked by shape only.
 * The expected labels are Korean, so both tests of the time text set the app language first.
 */
#include "core/i18n/tr.h"
#include "core/util/formatters.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace parvel;
using namespace Qt::StringLiterals;

namespace {

QDateTime at(const QTimeZone &zone, int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), zone);
}

} // namespace

TEST(FormatLastRead, CountsCalendarDays) {
  setAppLang(AppLang::ko);
  const QTimeZone seoul("Asia/Seoul"), berlin("Europe/Berlin");
  // A system without the zone data would give invalid zones; stopping here is clearer than a table
  // of odd failures.
  ASSERT_TRUE(seoul.isValid());
  ASSERT_TRUE(berlin.isValid());
  const struct {
    const char *name;
    // Only the distance between the two dates counts, not the hours. From 2 May 00:00 to 8 May
    // 23:59 is almost seven full days but six dates, so "6일 전"; from 1 May 23:59 to 8 May 00:00 is
    // little over six days but seven dates, so the full date. Today and future dates show just the
    // clock time.
    QDateTime time, now;
    QString expected;
  } cases[] = {
      {"earlier today", at(seoul, 2024, 5, 8, 9, 5), at(seoul, 2024, 5, 8, 18, 0), u"09:05"_s},
      {"later today", at(seoul, 2024, 5, 8, 23, 59), at(seoul, 2024, 5, 8, 0, 1), u"23:59"_s},
      {"in the future", at(seoul, 2024, 6, 1, 7, 30), at(seoul, 2024, 5, 8, 0, 1), u"07:30"_s},
      {"23:59 yesterday at 00:01", at(seoul, 2024, 5, 7, 23, 59), at(seoul, 2024, 5, 8, 0, 1),
       u"어제 23:59"_s},
      {"00:00 yesterday at 23:59", at(seoul, 2024, 5, 7, 0, 0), at(seoul, 2024, 5, 8, 23, 59),
       u"어제 00:00"_s},
      {"two days", at(seoul, 2024, 5, 6, 23, 59), at(seoul, 2024, 5, 8, 0, 1), u"2일 전"_s},
      {"six days", at(seoul, 2024, 5, 2, 0, 0), at(seoul, 2024, 5, 8, 23, 59), u"6일 전"_s},
      {"seven days", at(seoul, 2024, 5, 1, 23, 59), at(seoul, 2024, 5, 8, 0, 0), u"2024.05.01"_s},
      {"over a year boundary", at(seoul, 2023, 12, 31, 12, 0), at(seoul, 2024, 1, 1, 8, 0), u"어제 12:00"_s},
      {"years are not padded", at(seoul, 999, 3, 4, 12, 0), at(seoul, 2024, 1, 1, 8, 0), u"999.03.04"_s},
      // A 23-hour day (clocks go forward on 31 March) is still one day.
      {"yesterday across spring-forward", at(berlin, 2024, 3, 31, 10, 0), at(berlin, 2024, 4, 1, 9, 0),
       u"어제 10:00"_s},
      {"seven days across spring-forward", at(berlin, 2024, 3, 25, 12, 0), at(berlin, 2024, 4, 1, 9, 0),
       u"2024.03.25"_s},
      {"yesterday across fall-back", at(berlin, 2024, 10, 27, 1, 0), at(berlin, 2024, 10, 28, 0, 30),
       u"어제 01:00"_s},
  };
  // The instant carries no zone of its own; the zone of now decides which date it falls on.
  for (const auto &c : cases)
    EXPECT_EQ(formatLastRead(Instant::fromDateTime(c.time), c.now), c.expected) << c.name;
}

TEST(FormatLastRead, ShowsTheTimeInTheZoneOfNow) {
  setAppLang(AppLang::ko);
  // 2024-05-07T15:30Z is 00:30 on the 8th in Seoul but still the 7th in UTC.
  const Instant t = Instant::fromDateTime(QDateTime(QDate(2024, 5, 7), QTime(15, 30), Qt::UTC));
  EXPECT_EQ(formatLastRead(t, QDateTime(QDate(2024, 5, 8), QTime(12, 0), QTimeZone("Asia/Seoul"))),
            u"00:30"_s);
  EXPECT_EQ(formatLastRead(t, QDateTime(QDate(2024, 5, 8), QTime(12, 0), Qt::UTC)), u"어제 15:30"_s);
  // A fixed offset of 9 hours, in seconds, gives the same day and time as the named Seoul zone.
  EXPECT_EQ(formatLastRead(t, QDateTime(QDate(2024, 5, 8), QTime(12, 0), Qt::OffsetFromUTC, 9 * 3600)),
            u"00:30"_s);
  // The one-argument form reads the local clock: a moment ago is today.
  static const QRegularExpression clock(u"^[0-2][0-9]:[0-5][0-9]$"_s);
  EXPECT_TRUE(clock.match(formatLastRead(Instant::now().addMicros(-1000))).hasMatch());
}

TEST(SniffImageFormat, RecognisesHeaders) {
  // Fills a header with zero bytes up to 12, the shortest input that is recognised: the PNG row
  // with 11 bytes gives nothing. qMin keeps the fill count from going negative for longer headers.
  const auto pad = [](QByteArray head) {
    return head + QByteArray(12 - qMin<qsizetype>(12, head.size()), '\0');
  };
  const struct {
    // Headers with zero bytes inside need an explicit length, or the literal would end at the
    // first zero. RIFF alone is not enough, as bytes 8 to 11 must read WEBP. The TIFF mark must
    // match its byte order: 2A 00 after II, 00 2A after MM.
    QByteArray bytes;
    std::optional<QString> expected;
  } cases[] = {
      {pad("\xFF\xD8\xFF\xE0"), u"jpg"_s},
      {pad("\x89PNG\r\n\x1A\n"), u"png"_s},
      {pad("GIF89a"), u"gif"_s},
      {pad("GIF87a"), u"gif"_s},
      {pad("BM"), u"bmp"_s},
      {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), u"webp"_s},
      {QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt}, // a sound file
      {pad(QByteArray("II\x2A\0", 4)), u"tiff"_s},
      {pad(QByteArray("MM\0\x2A", 4)), u"tiff"_s},
      {pad(QByteArray("II\0\x2A", 4)), std::nullopt},
      {QByteArray("\x89PNG\r\n\x1A\n\0\0\0", 11), std::nullopt}, // one byte short
      {QByteArray(), std::nullopt},
      {pad("\xFF\xD8"), std::nullopt},
      {pad("%PDF-1.7"), std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sniffImageFormat(c.bytes), c.expected) << c.bytes.toHex().toStdString();
}
