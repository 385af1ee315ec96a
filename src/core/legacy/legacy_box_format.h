#pragma once

// The byte format of the key-value box files the earlier version of the
// application kept: frames of key and value, each with its own checksum.
// Decoding only; opening, locking and repairing the files is the data layer's.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <compare>
#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace parvel {

// A box key: an unsigned 32-bit integer or a text. Integer keys sort first,
// ascending; text keys follow, by UTF-16 code units.
class LegacyBoxKey {
public:
  LegacyBoxKey() = default;
  static LegacyBoxKey integer(quint32 k) { return LegacyBoxKey(k, {}, false); }
  static LegacyBoxKey text(QString k) { return LegacyBoxKey(0, std::move(k), true); }

  bool isText() const { return isText_; }
  quint32 intKey() const { return int_; }
  const QString &textKey() const { return text_; }

  std::strong_ordering operator<=>(const LegacyBoxKey &o) const;
  bool operator==(const LegacyBoxKey &o) const { return (*this <=> o) == std::strong_ordering::equal; }

private:
  LegacyBoxKey(quint32 i, QString t, bool isText) : int_(i), text_(std::move(t)), isText_(isText) {}
  quint32 int_ = 0;
  QString text_;
  bool isText_ = false;
};

// One stored value, as the box format types it.
class LegacyBoxValue {
public:
  enum class Type : quint8 {
    None = 0,
    Int = 1,
    Double = 2,
    Bool = 3,
    Text = 4,
    Bytes = 5,
    IntList = 6,
    DoubleList = 7,
    BoolList = 8,
    TextList = 9,
    List = 10,
    Map = 11,
    KeyList = 12,
    LocalDateTime = 16,
    BigInt = 17,
    DateTime = 18,
  };
  using Pair = std::pair<LegacyBoxValue, LegacyBoxValue>;
  struct KeyList {
    QString box;
    std::vector<LegacyBoxKey> keys;
  };
  struct Moment {
    qint64 msSinceEpoch = 0;
    bool utc = false;
  };

  LegacyBoxValue() = default;
  static LegacyBoxValue none() { return {}; }
  static LegacyBoxValue integer(qint64 v) { return LegacyBoxValue(Type::Int, v); }
  static LegacyBoxValue real(double v) { return LegacyBoxValue(Type::Double, v); }
  static LegacyBoxValue boolean(bool v) { return LegacyBoxValue(Type::Bool, v); }
  static LegacyBoxValue text(QString v) { return LegacyBoxValue(Type::Text, std::move(v)); }
  static LegacyBoxValue bytes(QByteArray v) { return LegacyBoxValue(Type::Bytes, std::move(v)); }
  static LegacyBoxValue intList(QList<qint64> v) { return LegacyBoxValue(Type::IntList, std::move(v)); }
  static LegacyBoxValue doubleList(QList<double> v) { return LegacyBoxValue(Type::DoubleList, std::move(v)); }
  static LegacyBoxValue boolList(QList<bool> v) { return LegacyBoxValue(Type::BoolList, std::move(v)); }
  static LegacyBoxValue textList(QStringList v) { return LegacyBoxValue(Type::TextList, std::move(v)); }
  static LegacyBoxValue list(std::vector<LegacyBoxValue> v) {
    return LegacyBoxValue(Type::List, std::move(v));
  }
  static LegacyBoxValue map(std::vector<Pair> v) { return LegacyBoxValue(Type::Map, std::move(v)); }
  static LegacyBoxValue keyList(KeyList v) { return LegacyBoxValue(Type::KeyList, std::move(v)); }
  static LegacyBoxValue localDateTime(qint64 ms) {
    return LegacyBoxValue(Type::LocalDateTime, Moment{ms, false});
  }
  static LegacyBoxValue bigInt(QString digits) { return LegacyBoxValue(Type::BigInt, std::move(digits)); }
  static LegacyBoxValue dateTime(qint64 ms, bool utc) {
    return LegacyBoxValue(Type::DateTime, Moment{ms, utc});
  }

  Type type() const { return type_; }
  bool isNone() const { return type_ == Type::None; }

  // Accessors for the payload of the matching type; calling one for another
  // type is a programming error.
  qint64 toInt() const { return std::get<qint64>(payload_); }
  double toDouble() const { return std::get<double>(payload_); }
  bool toBool() const { return std::get<bool>(payload_); }
  // Text, big-integer digits.
  const QString &toText() const { return std::get<QString>(payload_); }
  const QByteArray &toBytes() const { return std::get<QByteArray>(payload_); }
  const QList<qint64> &toIntList() const { return std::get<QList<qint64>>(payload_); }
  const QList<double> &toDoubleList() const { return std::get<QList<double>>(payload_); }
  const QList<bool> &toBoolList() const { return std::get<QList<bool>>(payload_); }
  const QStringList &toTextList() const { return std::get<QStringList>(payload_); }
  const std::vector<LegacyBoxValue> &toList() const {
    return std::get<std::vector<LegacyBoxValue>>(payload_);
  }
  const std::vector<Pair> &toMap() const { return std::get<std::vector<Pair>>(payload_); }
  const KeyList &toKeyList() const { return std::get<KeyList>(payload_); }
  const Moment &toMoment() const { return std::get<Moment>(payload_); }

  // Map lookup by a text key; null when this is not a map or the key is absent.
  // With repeated keys the last pair wins, as it would in a decoded map.
  const LegacyBoxValue *find(QStringView key) const;

private:
  using Payload =
      std::variant<std::monostate, qint64, double, bool, QString, QByteArray, QList<qint64>, QList<double>,
                   QList<bool>, QStringList, std::vector<LegacyBoxValue>, std::vector<Pair>, KeyList, Moment>;
  template <class T> LegacyBoxValue(Type t, T &&v) : type_(t), payload_(std::forward<T>(v)) {}

  Type type_ = Type::None;
  Payload payload_;
};

// The entries of one box in key order.
using LegacyBoxEntries = std::map<LegacyBoxKey, LegacyBoxValue>;

struct LegacyBoxParse {
  LegacyBoxEntries entries;
  // Bytes from the start up to the first incomplete frame (the whole input
  // when every frame is complete).
  qint64 validLength = 0;
};

// Limits that keep a hostile file from exhausting memory or the stack.
inline constexpr qint64 kLegacyBoxMaxFileBytes = 128ll * 1024 * 1024;
inline constexpr qint64 kLegacyBoxMaxValues = 4'000'000;
inline constexpr int kLegacyBoxMaxDepth = 64;

// Applies the frames of a box file in order. Stops quietly at the first
// incomplete frame (short, too small a length, running past the end, wrong
// checksum). Throws FormatError for a frame that passes its checksum but cannot
// be decoded.
LegacyBoxParse parseLegacyBox(QByteArrayView data);

} // namespace parvel
