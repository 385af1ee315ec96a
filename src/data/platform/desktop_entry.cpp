/*
 * Reads and writes desktop entry files, which carry two layers of escaping: the quoting of one
 * Exec argument and the escaping of a whole value. On writing, desktopExecArgument() comes first
 * and writeDesktopEntry() escapes its result; on reading, readDesktopEntry() unescapes before
 * desktopExecArguments() splits. The argument a$b thus becomes "a\$b" as a value and "a\\$b" in
 * the file. Callers pass plain values, since escaping them beforehand would double their
 * backslashes.
 */
#include "data/platform/desktop_entry.h"

#include "core/util/errors.h"
#include "core/util/file_open.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace parvel {

namespace {

QString xdgDir(const char *variable, const QString &fallback) {
  const QString value = qEnvironmentVariable(variable);
  // XDG ignores relative values.
  if (!value.isEmpty() && QDir::isAbsolutePath(value))
    return QDir::cleanPath(value);
  // The fallback must begin with a slash, as it is appended directly to the home path.
  return QDir::homePath() + fallback;
}

// An empty argument needs quotes too, or it would vanish between the blanks.
bool needsQuoting(const QString &arg) {
  if (arg.isEmpty())
    return true;
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  for (QChar c : arg)
    if (reserved.contains(c))
      return true;
  return false;
}

} // namespace

QString xdgConfigHome() {
  return xdgDir("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}
QString xdgDataHome() {
  return xdgDir("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

// Quoting and percent doubling are independent: 50% off becomes "50%% off" with quotes, while a%b
// becomes a%%b without them.
QString desktopExecArgument(const QString &arg) {
  QString out;
  if (!needsQuoting(arg)) {
    out = arg;
  } else {
    out += QLatin1Char('"');
    for (QChar c : arg) {
      if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
        out += QLatin1Char('\\');
      out += c;
    }
    out += QLatin1Char('"');
  }
  // A literal percent sign would read as a field code.
  return out.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QStringList desktopExecArguments(const QString &execValue) {
  QStringList args;
  QString current;
  // Tracks that an argument has begun even when it holds no characters, so that "" yields one
  // empty argument instead of none.
  bool inArg = false;
  bool quoted = false;
  for (qsizetype i = 0; i < execValue.size(); ++i) {
    const QChar c = execValue[i];
    // Tested ahead of the quote state, so a doubled percent shrinks to one both inside and outside
    // quotes. A single one, as in %F, passes through as ordinary text.
    if (c == QLatin1Char('%') && i + 1 < execValue.size() && execValue[i + 1] == QLatin1Char('%')) {
      current += c;
      ++i;
      inArg = true;
    } else if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < execValue.size()) {
        current += execValue[++i];
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        current += c;
      }
    } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (inArg)
        args << current;
      current.clear();
      inArg = false;
    } else if (c == QLatin1Char('"')) {
      quoted = true;
      inArg = true;
    } else {
      current += c;
      inArg = true;
    }
  }
  // The last argument has no blank after it to close it. Text after an unclosed quote is kept here
  // as well.
  if (inArg)
    args << current;
  return args;
}

QString desktopEscape(const QString &value) {
  QString out;
  for (QChar c : value) {
    switch (c.unicode()) {
    case '\\':
      out += QStringLiteral("\\\\");
      break;
    case '\n':
      out += QStringLiteral("\\n");
      break;
    case '\t':
      out += QStringLiteral("\\t");
      break;
    case '\r':
      out += QStringLiteral("\\r");
      break;
    default:
      out += c;
    }
  }
  return out;
}

QString desktopUnescape(const QString &value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i].unicode()) {
    case 's':
      out += QLatin1Char(' ');
      break;
    case 'n':
      out += QLatin1Char('\n');
      break;
    case 't':
      out += QLatin1Char('\t');
      break;
    case 'r':
      out += QLatin1Char('\r');
      break;
    case '\\':
      out += QLatin1Char('\\');
      break;
    default:
      // Unknown escapes keep their backslash, so \; in a list value still differs from a plain
      // separator.
      out += QLatin1Char('\\') + value[i];
    }
  }
  return out;
}

// No value means the file could not be used; a readable file without the group gives an empty list
// instead.
std::optional<DesktopKeys> readDesktopEntry(const QString &path) {
  QFile file;
  // A desktop entry is a few hundred bytes; anything big is not ours.
  if (!openRegularFile(file, path) || file.size() > 64 * 1024)
    return std::nullopt;
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  DesktopKeys keys;
  bool inGroup = false;
  for (QString line : lines) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Any other header ends the group, so an Exec under a [Desktop Action ...] header is not
      // mistaken for the main one.
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // An index of -1 is a line without "=", and 0 is one with an empty key.
    if (!inGroup || eq <= 0)
      continue;
    // Trimming comes before unescaping, so a leading space written as \s survives.
    keys.append({line.left(eq).trimmed(), desktopUnescape(line.mid(eq + 1).trimmed())});
  }
  return keys;
}

std::optional<QString> desktopValue(const DesktopKeys &keys, const QString &key) {
  // The first of several equal keys wins. Names must match exactly, so Comment does not find
  // Comment[ko].
  for (const auto &[k, v] : keys)
    if (k == key)
      return v;
  return std::nullopt;
}

void writeDesktopEntry(const QString &path, const DesktopKeys &keys) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder))
    throw AppError(QStringLiteral("cannot create %1").arg(folder));
  QString text = QStringLiteral("[Desktop Entry]\n");
  for (const auto &[k, v] : keys)
    text += k + QLatin1Char('=') + desktopEscape(v) + QLatin1Char('\n');
  // The text goes to a temporary file that replaces the target only in commit(), so a failed write
  // leaves the earlier entry intact.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
    throw AppError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

} // namespace parvel
