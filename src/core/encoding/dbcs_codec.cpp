#include "core/encoding/dbcs_codec.h"

#include "core/encoding/ascii_run.h"
#include "core/util/memory_hint.h"

#include <unicode/ucnv.h>

#include <memory>
#include <stdexcept>

namespace parvel {

namespace {
struct ConverterCloser {
  void operator()(UConverter *c) const { ucnv_close(c); }
};
} // namespace

const char *DbcsTable::icuName(DbcsCodePage page) {
  // Exact table names: ICU's "cp949" alias is another table without the extended Hangul.
  switch (page) {
  case DbcsCodePage::cp949:
    return "windows-949-2000";
  case DbcsCodePage::gbk:
    return "windows-936-2000";
  case DbcsCodePage::big5:
    return "windows-950-2000";
  }
  return "";
}

const DbcsTable &DbcsTable::get(DbcsCodePage page) {
  // One static per arm, so a table is read from ICU only when its code page is used.
  switch (page) {
  case DbcsCodePage::gbk: {
    static const DbcsTable t(DbcsCodePage::gbk);
    return t;
  }
  case DbcsCodePage::big5: {
    static const DbcsTable t(DbcsCodePage::big5);
    return t;
  }
  case DbcsCodePage::cp949:
    break;
  }
  static const DbcsTable t(DbcsCodePage::cp949);
  return t;
}

DbcsTable::DbcsTable(DbcsCodePage page) : pair_(256 * 256, kUnmapped) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> cnv(ucnv_open(icuName(page), &err));
  if (U_FAILURE(err) || !cnv)
    throw std::runtime_error(std::string("ICU converter missing: ") + icuName(page));
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);

  auto decode = [&](const char *in, int len, UChar *out, UErrorCode &e) {
    e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv.get());
    return ucnv_toUChars(cnv.get(), out, 4, in, len, &e);
  };
  for (int b = 0; b < 256; ++b) {
    const char in[1] = {char(b)};
    UChar out[4];
    UErrorCode e;
    const int n = decode(in, 1, out, e);
    if (U_SUCCESS(e) && n == 1) {
      kind_[b] = Single;
      single_[b] = out[0];
    } else if (e == U_TRUNCATED_CHAR_FOUND) {
      kind_[b] = Lead;
      for (int t = 0; t < 256; ++t) {
        const char in2[2] = {char(b), char(t)};
        const int n2 = decode(in2, 2, out, e);
        // None of the three tables maps a pair outside the BMP.
        if (U_SUCCESS(e) && n2 == 1)
          pair_[size_t(b) * 256 + size_t(t)] = out[0];
      }
    } else {
      kind_[b] = Invalid;
    }
  }
  asciiIdentity_ = true;
  for (int b = 0; b < 0x80; ++b)
    asciiIdentity_ = asciiIdentity_ && kind_[b] == Single && single_[b] == char16_t(b);
}

qsizetype DbcsTable::decodeInto(const uchar *s, qsizetype n, char16_t *out, bool strict, qsizetype *errorAt,
                                bool *hadErrors) const {
  char16_t *d = out;
  const uchar *kind = kind_.data();
  const char16_t *single = single_.data();
  const char16_t *pair = pair_.data();
  qsizetype i = 0;
  while (i < n) {
    if (asciiIdentity_) {
      // Pairs and the lone ASCII bytes between them (the spaces of Korean
      // prose) without a branch on which of the two comes next. Only a lead
      // byte has mapped pairs, so a mapped pair means a valid lead and trail.
      while (i + 1 < n) {
        const uchar b = s[i], t = s[i + 1];
        const bool ascii = b < 0x80;
        if (ascii && t < 0x80) {
          widenAsciiRun(s, n, i, d);
          continue;
        }
        const char16_t c = pair[size_t(b) * 256 + t];
        if (!ascii && c == kUnmapped)
          break;
        *d++ = ascii ? char16_t(b) : c;
        i += ascii ? 1 : 2;
      }
      if (i >= n)
        break;
    }
    // The last byte, a single byte above ASCII or damage, one at a time.
    const uchar b = s[i];
    if (b < 0x80 && asciiIdentity_) {
      widenAsciiRun(s, n, i, d);
      continue;
    }
    const uchar k = kind[b];
    if (k == Lead && i + 1 < n) {
      const char16_t c = pair[size_t(b) * 256 + s[i + 1]];
      if (c != kUnmapped) {
        *d++ = c;
        i += 2;
        continue;
      }
    } else if (k == Single) {
      *d++ = single[b];
      ++i;
      continue;
    }
    if (strict) {
      if (errorAt)
        *errorAt = i;
      return -1;
    }
    if (hadErrors)
      *hadErrors = true;
    *d++ = 0xFFFD;
    ++i;
  }
  return d - out;
}

qsizetype DbcsTable::decodeLossyInto(QByteArrayView bytes, char16_t *out, bool *hadErrors) const {
  return decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(), out, false, nullptr,
                    hadErrors);
}

QString DbcsTable::decodeLossy(QByteArrayView bytes, bool *hadErrors) const {
  if (hadErrors)
    *hadErrors = false;
  if (bytes.isEmpty())
    return QString();
  QString out(bytes.size(), Qt::Uninitialized);
  adviseLargeBuffer(out.data(), size_t(out.size()) * sizeof(char16_t));
  const qsizetype len = decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(),
                                   reinterpret_cast<char16_t *>(out.data()), false, nullptr, hadErrors);
  out.resize(len);
  if (out.capacity() - len > 4096)
    out.squeeze();
  return out;
}

std::optional<QString> DbcsTable::decodeStrict(QByteArrayView bytes, qsizetype *errorAt) const {
  if (bytes.isEmpty())
    return QString();
  QString out(bytes.size(), Qt::Uninitialized);
  adviseLargeBuffer(out.data(), size_t(out.size()) * sizeof(char16_t));
  const qsizetype len = decodeInto(reinterpret_cast<const uchar *>(bytes.data()), bytes.size(),
                                   reinterpret_cast<char16_t *>(out.data()), true, errorAt, nullptr);
  if (len < 0)
    return std::nullopt;
  out.resize(len);
  if (out.capacity() - len > 4096)
    out.squeeze();
  return out;
}

} // namespace parvel
