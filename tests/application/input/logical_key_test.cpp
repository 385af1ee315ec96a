/*
 * Pins the mapping between Qt key codes and logical key ids in both directions. The first test
 * walks a table from Qt code to id and label, then rebuilds the key from the id alone and compares
 * the two. The second covers Qt keys that have no logical id and ids that no known key owns.
 */
#include "application/input/logical_key.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

TEST(LogicalKey, QtKeysMapToLogicalIdsAndBack) {
  struct Row {
    int qt;
    qint64 id;
    const char *label;
    int back; // the Qt key the id maps back to
  };
  // Letters show the difference between the two numberings: Qt::Key_T is 0x54, its logical id
  // 0x74, the lower-case character, while the label stays "T".
  const Row rows[] = {
      {Qt::Key_Down, 0x100000301, "Down", Qt::Key_Down},
      {Qt::Key_Left, 0x100000302, "Left", Qt::Key_Left},
      {Qt::Key_Right, 0x100000303, "Right", Qt::Key_Right},
      {Qt::Key_Up, 0x100000304, "Up", Qt::Key_Up},
      {Qt::Key_PageDown, 0x100000307, "PgDown", Qt::Key_PageDown},
      {Qt::Key_PageUp, 0x100000308, "PgUp", Qt::Key_PageUp},
      {Qt::Key_Escape, 0x10000001B, "Esc", Qt::Key_Escape},
      {Qt::Key_VolumeDown, 0x100000A0F, "Volume Down", Qt::Key_VolumeDown},
      {Qt::Key_VolumeUp, 0x100000A10, "Volume Up", Qt::Key_VolumeUp},
      {Qt::Key_Home, 0x100000306, "Home", Qt::Key_Home},
      {Qt::Key_F5, 0x100000805, "F5", Qt::Key_F5},
      {Qt::Key_Return, 0x10000000D, "Return", Qt::Key_Return},
      // The keypad's Enter is the same logical key as Return.
      {Qt::Key_Enter, 0x10000000D, "Enter", Qt::Key_Return},
      // Character keys: the unshifted character.
      {Qt::Key_Space, 0x20, "Space", Qt::Key_Space},
      {Qt::Key_T, 0x74, "T", Qt::Key_T},
      {Qt::Key_M, 0x6D, "M", Qt::Key_M},
      {Qt::Key_A, 0x61, "A", Qt::Key_A},
      {Qt::Key_1, 0x31, "1", Qt::Key_1},
      {Qt::Key_Comma, 0x2C, ",", Qt::Key_Comma},
      {0x0424 /* Cyrillic EF as Qt reports it */, 0x0444, "\xD0\xA4", 0x0424},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    const auto k = LogicalKey::fromQtKey(r.qt);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->id, r.id);
    EXPECT_EQ(k->label, QString::fromUtf8(r.label));
    const LogicalKey back = LogicalKey::fromId(r.id);
    EXPECT_EQ(back.qtKey(), r.back);
    // Equality cannot depend on the label: Return and Enter carry different labels, yet both must
    // equal the key rebuilt from their shared id.
    EXPECT_EQ(back, *k);
    EXPECT_FALSE(back.label.isEmpty());
  }
}

TEST(LogicalKey, KeysWithoutALogicalId) {
  for (int qt : {int(Qt::Key_Shift), int(Qt::Key_Control), int(Qt::Key_Alt), int(Qt::Key_Meta),
                 int(Qt::Key_unknown), 0x7F, 0x09})
    EXPECT_FALSE(LogicalKey::fromQtKey(qt).has_value()) << std::hex << qt;
  // Building from an id does not fail. An unknown, negative or surrogate value such as 0xD800
  // keeps its number and gets an empty label, which goes with isKnown() being false.
  for (qint64 id : {qint64(0x100000999), qint64(0x7F), qint64(0x300000000), qint64(-5), qint64(0xD800)}) {
    const LogicalKey k = LogicalKey::fromId(id);
    EXPECT_EQ(k.id, id);
    EXPECT_TRUE(k.label.isEmpty()) << std::hex << id;
    EXPECT_FALSE(k.isKnown());
  }
}

} // namespace
} // namespace parvel
