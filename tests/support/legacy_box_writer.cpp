/*
 * Builds box files byte by byte, well formed or deliberately damaged, as input for reading tests.
 * The box functions encode a value as a type byte followed by its payload, with numbers in
 * little-endian order. LegacyBoxWriter joins an encoded key and value into a frame with a length
 * and a checksum, and appends it to data_. Frames stay in call order and earlier ones are never
 * replaced, so a repeated key appears twice. Nothing reaches the disk until one of the write
 * methods is called.
 */
#include "support/legacy_box_writer.h"

#include "data/local/legacy/legacy_box_reader.h"

#include <QFile>

#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace parvel::test {

namespace {

// Lowest byte first: 258 (0x102) becomes 02 01 00 00.
void u32(QByteArray &out, quint32 v) {
  for (int i = 0; i < 4; ++i)
    out.append(char(v >> (8 * i) & 0xff));
}

void f64(QByteArray &out, double d) {
  quint64 bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int i = 0; i < 8; ++i)
    out.append(char(bits >> (8 * i) & 0xff));
}

QByteArray withType(quint8 t) {
  return QByteArray(1, char(t));
}

} // namespace

namespace box {

QByteArray typed(quint8 type, const QByteArray &payload) {
  return withType(type) + payload;
}
QByteArray none() {
  return withType(0);
}
// Integers are stored as doubles, so only the type byte tells them from real(), and whole numbers
// beyond 2^53 may lose precision.
QByteArray integer(double v) {
  QByteArray b = withType(1);
  f64(b, v);
  return b;
}
QByteArray real(double v) {
  QByteArray b = withType(2);
  f64(b, v);
  return b;
}
QByteArray boolean(bool v) {
  return withType(3) + QByteArray(1, v ? '\1' : '\0');
}
// The length counts UTF-8 bytes, not characters: "é" gives 04, 02 00 00 00, C3 A9. The bytes
// aren't checked, so malformed text can be written too.
QByteArray rawText(const QByteArray &utf8) {
  QByteArray b = withType(4);
  u32(b, quint32(utf8.size()));
  return b + utf8;
}
QByteArray text(const QString &v) {
  return rawText(v.toUtf8());
}
QByteArray bytes(const QByteArray &v) {
  QByteArray b = withType(5);
  u32(b, quint32(v.size()));
  return b + v;
}
QByteArray intList(const QList<double> &v) {
  QByteArray b = withType(6);
  u32(b, quint32(v.size()));
  for (double d : v)
    f64(b, d);
  return b;
}
QByteArray doubleList(const QList<double> &v) {
  QByteArray b = withType(7);
  u32(b, quint32(v.size()));
  for (double d : v)
    f64(b, d);
  return b;
}
// Elements are written as given, so bytes other than 0 and 1 are possible.
QByteArray boolList(const QList<quint8> &v) {
  QByteArray b = withType(8);
  u32(b, quint32(v.size()));
  for (quint8 x : v)
    b.append(char(x));
  return b;
}
// Elements have a length but no type byte of their own, unlike those of list(), which must arrive
// fully encoded.
QByteArray textList(const QStringList &v) {
  QByteArray b = withType(9);
  u32(b, quint32(v.size()));
  for (const QString &s : v) {
    const QByteArray u = s.toUtf8();
    u32(b, quint32(u.size()));
    b += u;
  }
  return b;
}
QByteArray list(const QList<QByteArray> &values) {
  QByteArray b = withType(10);
  u32(b, quint32(values.size()));
  for (const QByteArray &v : values)
    b += v;
  return b;
}
// The count is of pairs, not of keys plus values. Order and duplicate keys are kept.
QByteArray map(const QList<std::pair<QByteArray, QByteArray>> &pairs) {
  QByteArray b = withType(11);
  u32(b, quint32(pairs.size()));
  for (const auto &[k, v] : pairs)
    b += k + v;
  return b;
}
QByteArray textMap(std::initializer_list<std::pair<const char *, QByteArray>> pairs) {
  QList<std::pair<QByteArray, QByteArray>> encoded;
  for (const auto &[k, v] : pairs)
    encoded.append({text(QString::fromUtf8(k)), v});
  return map(encoded);
}
// The count comes before the box name, though it belongs to the keys after it. The name's length
// has one byte, so 255 bytes is the limit.
QByteArray keyList(const QByteArray &boxName, const QList<QByteArray> &keys) {
  QByteArray b = withType(12);
  u32(b, quint32(keys.size()));
  b.append(char(boxName.size()));
  b += boxName;
  for (const QByteArray &k : keys)
    b += k;
  return b;
}
QByteArray localDateTime(double ms) {
  QByteArray b = withType(16);
  f64(b, ms);
  return b;
}
QByteArray bigInt(const QByteArray &digits) {
  QByteArray b = withType(17);
  b.append(char(digits.size()));
  return b + digits;
}
QByteArray dateTime(double ms, bool utc) {
  QByteArray b = withType(18);
  f64(b, ms);
  b.append(utc ? '\1' : '\0');
  return b;
}

// Keys have type numbers of their own: 0 here is an integer key, while 0 before a value means
// none(). The number takes four bytes, not a double's eight.
QByteArray intKey(quint32 k) {
  QByteArray b = withType(0);
  u32(b, k);
  return b;
}
// One length byte, where a text value has four, so a key holds at most 255 bytes.
QByteArray textKey(const QByteArray &utf8) {
  QByteArray b = withType(1);
  b.append(char(utf8.size()));
  return b + utf8;
}

} // namespace box

// The length counts itself and the checksum: a 5-byte body gives 4 + 5 + 4 = 13. The CRC covers
// the length field and the body.
QByteArray LegacyBoxWriter::frame(const QByteArray &body, bool corruptChecksum) {
  QByteArray f;
  u32(f, quint32(body.size() + 8));
  f += body;
  quint32 crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(f.constData()), uInt(f.size())));
  // XOR with a nonzero constant always changes the checksum, while the length stays right.
  if (corruptChecksum)
    crc ^= 0x5a5a5a5au;
  u32(f, crc);
  return f;
}

LegacyBoxWriter &LegacyBoxWriter::put(const QByteArray &key, const QByteArray &value) {
  data_ += frame(key + value);
  return *this;
}
LegacyBoxWriter &LegacyBoxWriter::put(const char *textKey, const QByteArray &value) {
  return put(box::textKey(textKey), value);
}
LegacyBoxWriter &LegacyBoxWriter::put(quint32 intKey, const QByteArray &value) {
  return put(box::intKey(intKey), value);
}
// A removal is a frame that ends after its key, with no value.
LegacyBoxWriter &LegacyBoxWriter::remove(const QByteArray &key) {
  data_ += frame(key);
  return *this;
}
LegacyBoxWriter &LegacyBoxWriter::remove(const char *textKey) {
  return remove(box::textKey(textKey));
}
LegacyBoxWriter &LegacyBoxWriter::rawBody(const QByteArray &body) {
  data_ += frame(body);
  return *this;
}
LegacyBoxWriter &LegacyBoxWriter::badChecksum(const QByteArray &key, const QByteArray &value) {
  data_ += frame(key + value, true);
  return *this;
}
// Appended without length or checksum, unlike rawBody(), which frames its bytes correctly.
LegacyBoxWriter &LegacyBoxWriter::garbage(const QByteArray &bytes) {
  data_ += bytes;
  return *this;
}

// Replaces any existing file; a failed open or a short write throws.
void LegacyBoxWriter::writeTo(const QString &path) const {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data_) != data_.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

void LegacyBoxWriter::writeBox(const QString &folder, const QString &name) const {
  writeTo(LegacyBoxFiles::boxFile(folder, name));
}

void LegacyBoxWriter::writeCompacted(const QString &folder, const QString &name) const {
  writeTo(LegacyBoxFiles::compactedFile(folder, name));
}

// A fresh writer holds no frames, so the lock file is empty.
void LegacyBoxWriter::writeLock(const QString &folder, const QString &name) {
  LegacyBoxWriter().writeTo(LegacyBoxFiles::lockFile(folder, name));
}

} // namespace parvel::test
