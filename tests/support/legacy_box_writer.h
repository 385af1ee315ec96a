#pragma once

// Builds box files of the earlier application version byte by byte, including
// the damage a crash or a bad disk leaves behind.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <utility>

namespace parvel::test {

// Encoded values, each with its type byte.
namespace box {
QByteArray none();
QByteArray integer(double v); // stored as a double, as the format does
QByteArray real(double v);
QByteArray boolean(bool v);
QByteArray text(const QString &v);
QByteArray rawText(const QByteArray &utf8); // for malformed UTF-8
QByteArray bytes(const QByteArray &v);
QByteArray intList(const QList<double> &v);
QByteArray doubleList(const QList<double> &v);
QByteArray boolList(const QList<quint8> &v);
QByteArray textList(const QStringList &v);
QByteArray list(const QList<QByteArray> &values);
QByteArray map(const QList<std::pair<QByteArray, QByteArray>> &pairs);
// A map with text keys, the common case.
QByteArray textMap(std::initializer_list<std::pair<const char *, QByteArray>> pairs);
QByteArray keyList(const QByteArray &boxName, const QList<QByteArray> &keys);
QByteArray localDateTime(double ms);
QByteArray bigInt(const QByteArray &digits);
QByteArray dateTime(double ms, bool utc);
QByteArray typed(quint8 type, const QByteArray &payload); // any type byte

// Keys in frame form (type byte and key).
QByteArray intKey(quint32 k);
QByteArray textKey(const QByteArray &utf8);
} // namespace box

class LegacyBoxWriter {
public:
  // A frame setting key to value; key and value are already encoded.
  LegacyBoxWriter &put(const QByteArray &key, const QByteArray &value);
  LegacyBoxWriter &put(const char *textKey, const QByteArray &value);
  LegacyBoxWriter &put(quint32 intKey, const QByteArray &value);
  // A frame deleting key.
  LegacyBoxWriter &remove(const QByteArray &key);
  LegacyBoxWriter &remove(const char *textKey);
  // A frame whose body is given as it is (for undecodable frames with a good checksum).
  LegacyBoxWriter &rawBody(const QByteArray &body);
  // A frame whose checksum is wrong.
  LegacyBoxWriter &badChecksum(const QByteArray &key, const QByteArray &value);
  // Arbitrary trailing bytes (a torn write).
  LegacyBoxWriter &garbage(const QByteArray &bytes);

  const QByteArray &bytes() const { return data_; }
  // Offset where the next frame would start.
  qsizetype size() const { return data_.size(); }

  // Writes the bytes to folder/name + the box extension (or another suffix).
  void writeBox(const QString &folder, const QString &name) const;
  void writeCompacted(const QString &folder, const QString &name) const;
  static void writeLock(const QString &folder, const QString &name);
  void writeTo(const QString &path) const;

  static QByteArray frame(const QByteArray &body, bool corruptChecksum = false);

private:
  QByteArray data_;
};

} // namespace parvel::test
