/*
 * Reads an EPUB as a ZIP file, with entries found by lower-cased name. The constructor builds the
 * index once; find gives an entry, which extract or stream then reads from the same open file.
 * UnpackBudget stands apart: it holds parallel jobs back by ticket and cost.
 */
#include "data/local/formats/epub/epub_archive.h"

#include "core/encoding/text_codecs.h"
#include "core/encoding/utf8.h"
#include "core/epub/epub_package.h"
#include "core/i18n/tr.h"
#include "core/util/file_open.h"

#include <algorithm>

namespace parvel {

EpubArchive::EpubArchive(const QString &path) : path_(path) {
  openRegularFileOrThrow(file_, path);
  index_ = ZipIndex::read(file_, ZipNames::utf8); // the container format fixes UTF-8
  byLowerName_.reserve(index_.entries.size());
  for (qsizetype i = 0; i < index_.entries.size(); ++i)
    if (!index_.entries[i].isFolder())
      byLowerName_.insert(index_.entries[i].name.toLower(), i);
}

const ZipEntryInfo *EpubArchive::find(QStringView path) const {
  const auto it = byLowerName_.constFind(path.toString().toLower());
  // Points into index_, so it lasts no longer than the archive; its distance from
  // entries().constData() is the entry's position.
  return it == byLowerName_.constEnd() ? nullptr : &index_.entries[*it];
}

QString EpubArchive::readText(const QString &path) const {
  const ZipEntryInfo *entry = find(path);
  if (!entry)
    throw FormatError(
        trf(QStringLiteral("epub 내부 파일을 찾을 수 없습니다: {path}"), {{QStringLiteral("path"), path}}));
  return decodeEntryText(extract(*entry, kEpubMetaCap));
}

void UnpackBudget::acquire(std::size_t ticket, quint64 cost) {
  std::unique_lock lock(mutex_);
  // With a total of 256, 200 in flight and a cost of 100, the job waits, and so do later tickets
  // that would fit. An empty budget admits any cost, or a job above the total would wait forever.
  changed_.wait(lock, [&] { return turn_ == ticket && (inFlight_ == 0 || inFlight_ + cost <= total_); });
  ++turn_;
  inFlight_ += cost;
  peak_ = std::max(peak_, inFlight_);
  // The next ticket may already be waiting for its turn, and may fit as well.
  changed_.notify_all();
}

void UnpackBudget::release(quint64 cost) {
  {
    std::lock_guard lock(mutex_);
    // Clamped so the unsigned count cannot wrap below zero.
    inFlight_ -= std::min(cost, inFlight_);
  }
  changed_.notify_all();
}

quint64 UnpackBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

QString decodeEntryText(const QByteArray &bytes) {
  QString text = TextCodecs::decode(bytes, u"utf-8");
  if (text.startsWith(QChar(0xFEFF)))
    text.remove(0, 1);
  return text;
}

// The returned view points into buffer and holds only until buffer is next written.
QStringView decodeEntryText(QByteArrayView bytes, QString &buffer) {
  if (bytes.size() >= 3 && uchar(bytes[0]) == 0xEF && uchar(bytes[1]) == 0xBB && uchar(bytes[2]) == 0xBF)
    bytes = bytes.sliced(3);
  // One unit per byte is room enough: three UTF-8 bytes give one unit, four give two.
  if (buffer.size() < bytes.size()) {
    buffer = QString(); // what it held need not be copied
    buffer.resize(bytes.size());
  }
  const qsizetype units = utf8::decodeLossyInto(bytes, reinterpret_cast<char16_t *>(buffer.data()));
  QStringView text(buffer.constData(), units);
  if (text.startsWith(QChar(0xFEFF)))
    text = text.sliced(1);
  return text;
}

QByteArray EpubArchive::extract(const ZipEntryInfo &entry, quint64 maxSize) const {
  return extractZipEntry(file_, entry, maxSize);
}

void EpubArchive::stream(const ZipEntryInfo &entry, const ZipChunkSink &sink) const {
  streamZipEntry(file_, entry, sink);
}

std::optional<QString> tryResolveHref(QStringView baseFolder, QStringView href) {
  try {
    return resolveHref(baseFolder, href);
  } catch (const FormatError &) {
    return std::nullopt;
  }
}

QString folderOf(QStringView path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash < 0 ? QString() : path.left(slash).toString();
}

} // namespace parvel
