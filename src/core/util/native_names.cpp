#include "core/util/native_names.h"

namespace parvel {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(char16_t u) {
  return u >= 0xDC80 && u <= 0xDCFF;
}

// Length of the valid UTF-8 sequence at p (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when there is none.
int validSequence(const unsigned char *p, qsizetype left) {
  const unsigned char b = p[0];
  if (b < 0x80)
    return 1;
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0)
      lo = 0xA0;
    else if (b == 0xED)
      hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0)
      lo = 0x90;
    else if (b == 0xF4)
      hi = 0x8F;
  } else {
    return 0;
  }
  if (left < len || p[1] < lo || p[1] > hi)
    return 0;
  for (int i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF)
      return 0;
  return len;
}

bool isLoneSurrogateAt(QStringView s, qsizetype i) {
  const char16_t u = s[i].unicode();
  if (u >= 0xD800 && u <= 0xDBFF)
    return i + 1 >= s.size() || !QChar::isLowSurrogate(s[i + 1].unicode());
  if (u >= 0xDC00 && u <= 0xDFFF)
    return i == 0 || !QChar::isHighSurrogate(s[i - 1].unicode());
  return false;
}

bool isByteOrderMark(const unsigned char *p, qsizetype left) {
  return left >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

} // namespace

QString fromNativePath(QByteArrayView bytes) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const qsizetype n = bytes.size();
  // Qt's decoding drops a leading byte-order mark, which here is the name's
  // own first character: such a name takes the slow way.
  if (!isByteOrderMark(p, n) && bytes.isValidUtf8())
    return QString::fromUtf8(bytes);
  QString out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < n;) {
    const int len = validSequence(p + i, n - i);
    if (len == 0) {
      out += QChar(char16_t(kEscapeBase + p[i]));
      ++i;
    } else if (isByteOrderMark(p + i, len)) {
      out += QChar(char16_t(0xFEFF)); // decoded alone it would be dropped
      i += len;
    } else {
      out += QString::fromUtf8(reinterpret_cast<const char *>(p + i), len);
      i += len;
    }
  }
  return out;
}

bool holdsForeignBytes(QStringView path) {
  for (qsizetype i = 0; i < path.size(); ++i)
    if (isEscape(path[i].unicode()) && isLoneSurrogateAt(path, i))
      return true;
  return false;
}

QByteArray nativePath(QStringView path) {
  if (!holdsForeignBytes(path))
    return path.toUtf8();
  QByteArray out;
  out.reserve(path.size() * 3);
  qsizetype from = 0;
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t u = path[i].unicode();
    if (!isEscape(u) || !isLoneSurrogateAt(path, i))
      continue;
    out += path.mid(from, i - from).toUtf8();
    out += char(u - kEscapeBase);
    from = i + 1;
  }
  out += path.mid(from).toUtf8();
  return out;
}

namespace {

// The escape a character of a name is shown as, empty when it is shown as it is.
QString escapeOf(QStringView name, qsizetype i) {
  const char16_t u = name[i].unicode();
  const auto hex = [](uint v, int width) { return QStringLiteral("%1").arg(v, width, 16, QLatin1Char('0')); };
  if (u == u'\n')
    return QStringLiteral("\\n");
  if (u == u'\r')
    return QStringLiteral("\\r");
  if (u == u'\t')
    return QStringLiteral("\\t");
  if (u < 0x20 || u == 0x7F)
    return QStringLiteral("\\x") + hex(u, 2);
  if (u >= 0x80 && u <= 0x9F) // "\x80" and up are bytes
    return QStringLiteral("\\u") + hex(u, 4);
  if (u == 0x2028 || u == 0x2029 || u == 0x200E || u == 0x200F || u == 0x061C ||
      (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
    return QStringLiteral("\\u") + hex(u, 4);
  if (isLoneSurrogateAt(name, i))
    return isEscape(u) ? QStringLiteral("\\x") + hex(u - kEscapeBase, 2) : QStringLiteral("\\u") + hex(u, 4);
  return {};
}

} // namespace

QString shownName(QStringView name) {
  qsizetype first = 0;
  while (first < name.size() && name[first] != u'\\' && escapeOf(name, first).isEmpty())
    ++first;
  if (first == name.size())
    return name.toString();
  QString out;
  out.reserve(name.size() + 8);
  out += name.first(first);
  for (qsizetype i = first; i < name.size(); ++i) {
    const QString esc = escapeOf(name, i);
    if (!esc.isEmpty())
      out += esc;
    else if (name[i] == u'\\')
      out += QStringLiteral("\\\\");
    else
      out += name[i];
  }
  return out;
}

namespace {

// The value of `digits` hex digits at s[at], or -1.
int hexAt(QStringView s, qsizetype at, int digits) {
  if (at + digits > s.size())
    return -1;
  int v = 0;
  for (int k = 0; k < digits; ++k) {
    const char16_t c = s[at + k].unicode();
    int h;
    if (c >= u'0' && c <= u'9')
      h = c - u'0';
    else if (c >= u'a' && c <= u'f')
      h = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      h = c - u'A' + 10;
    else
      return -1;
    v = v * 16 + h;
  }
  return v;
}

} // namespace

QString nameFromShown(QStringView shown) {
  QString out;
  out.reserve(shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QChar c = shown[i];
    if (c != u'\\' || i + 1 == shown.size()) {
      out += c;
      continue;
    }
    const char16_t next = shown[i + 1].unicode();
    if (next == u'\\' || next == u'n' || next == u'r' || next == u't') {
      out += next == u'n' ? u'\n' : next == u'r' ? u'\r' : next == u't' ? u'\t' : u'\\';
      ++i;
    } else if (const int b = next == u'x' ? hexAt(shown, i + 2, 2) : -1; b >= 0) {
      // Below 0x80 a character, from there on a byte that is not UTF-8.
      out += QChar(char16_t(b < 0x80 ? b : kEscapeBase + b));
      i += 3;
    } else if (const int u = next == u'u' ? hexAt(shown, i + 2, 4) : -1; u >= 0) {
      out += QChar(char16_t(u));
      i += 5;
    } else {
      out += c; // no escape of ours: the backslash is the name's own
    }
  }
  // Bytes typed one by one that form UTF-8 are that character, as listed.
  return holdsForeignBytes(out) ? fromNativePath(nativePath(out)) : out;
}

} // namespace parvel
