#include "data/local/formats/images/jpeg_reduction.h"

#include <gtest/gtest.h>

using namespace parvel;

// Only 1/2, 1/4 and 1/8 are asked for, the largest that still covers the box
// on both sides; the floor of the division makes the reader pick exactly it.
TEST(JpegReducedSize, AsksForTheLargestSimdReductionThatCoversTheBox) {
  struct Case {
    QSize natural, target, asked;
  };
  const Case cases[] = {
      {{2000, 3000}, {360, 540}, {500, 750}},    // 1/4
      {{1000, 1500}, {360, 540}, {500, 750}},    // 1/2 where an exact box takes 3/8
      {{1440, 2160}, {360, 540}, {360, 540}},    // 1/4 lands on the box
      {{1439, 2159}, {360, 540}, {719, 1079}},   // one pixel short of 1/4: 1/2
      {{4000, 6000}, {360, 540}, {500, 750}},    // 1/8
      {{8000, 12000}, {360, 540}, {1000, 1500}}, // never below 1/8
      {{2001, 3001}, {360, 540}, {500, 750}},    // floors
      {{3000, 1000}, {360, 120}, {375, 125}},    // a wide page, 1/8
      {{2000, 3000}, {1080, 1620}, {}},          // only the whole picture covers the box
      {{700, 1050}, {360, 540}, {}},
      {{120, 180}, {360, 540}, {}}, // a small page is scaled up from its whole picture
      {{}, {360, 540}, {}},
      {{2000, 3000}, {}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(jpegReducedSize(c.natural, c.target), c.asked)
        << c.natural.width() << "x" << c.natural.height() << " to " << c.target.width() << "x"
        << c.target.height();
}
