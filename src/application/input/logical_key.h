#pragma once

#include <QString>

#include <optional>

namespace parvel {

// A keyboard key by its logical id, the form the key bindings are stored in:
// the Unicode value of the unshifted character for a key that types one, else
// kLogicalKeyPlane plus a key code (arrow down 0x301, page up 0x308, ...).
inline constexpr qint64 kLogicalKeyPlane = 0x100000000LL;

namespace logical_keys {
inline constexpr qint64 space = 0x20;
inline constexpr qint64 escape = kLogicalKeyPlane + 0x1B;
inline constexpr qint64 arrowDown = kLogicalKeyPlane + 0x301;
inline constexpr qint64 arrowLeft = kLogicalKeyPlane + 0x302;
inline constexpr qint64 arrowRight = kLogicalKeyPlane + 0x303;
inline constexpr qint64 arrowUp = kLogicalKeyPlane + 0x304;
inline constexpr qint64 pageDown = kLogicalKeyPlane + 0x307;
inline constexpr qint64 pageUp = kLogicalKeyPlane + 0x308;
inline constexpr qint64 volumeDown = kLogicalKeyPlane + 0xA0F;
inline constexpr qint64 volumeUp = kLogicalKeyPlane + 0xA10;
} // namespace logical_keys

// A key object: its id and the toolkit's label; a key the toolkit does not
// know keeps its id and has an empty label. Two keys are the same when their
// ids are.
struct LogicalKey {
  qint64 id = 0;
  QString label;

  // The known key of an id, or a key of that id with an empty label.
  static LogicalKey fromId(qint64 id);
  // The logical key of a Qt key code (Qt::Key); none for a bare modifier or a
  // key without a logical id. Letters count unshifted: Qt::Key_T gives 0x74.
  static std::optional<LogicalKey> fromQtKey(int qtKey);

  // The Qt key code of this id, or 0 when the toolkit does not know the id.
  int qtKey() const;
  bool isKnown() const { return qtKey() != 0; }
  // The toolkit's name of the key in the language in force now (label was
  // taken when the key was made and keeps that language); label when the
  // toolkit does not know the id.
  QString displayLabel() const;

  friend bool operator==(const LogicalKey &a, const LogicalKey &b) { return a.id == b.id; }
};

} // namespace parvel
