/*
 * Writes small PDF files whose content tests can predict. PdfBuilder collects pages of text runs,
 * and build() turns them into a complete document in one pass: numbered objects first, then a
 * cross-reference table made from the offsets noted on the way. If a password was set, the keys
 * are derived before any object is written, because each content stream is encrypted as it is
 * added. The two free functions draw through QPdfWriter instead and share nothing with the
 * builder.
 */
#include "support/pdf_builder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <array>

namespace parvel::fixture {

namespace {

// Fills short passwords up to 32 bytes and is also the plaintext behind the /U entry, so a changed
// byte breaks both.
const QByteArray kPad =
    QByteArray::fromHex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
// Hashed into the file key and printed in the trailer's /ID. A reader derives the key from the
// printed copy, so the two must be the same bytes.
const QByteArray kFileId = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
constexpr qint32 kPermissions = -44;

// RC4 is symmetric, so the same call encrypts and decrypts. The state is rebuilt on each call,
// which restarts the keystream for every string or stream. The key must not be empty, since its
// size is used as a divisor.
QByteArray rc4(const QByteArray &key, const QByteArray &data) {
  std::array<unsigned char, 256> s;
  for (int i = 0; i < 256; ++i)
    s[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(s[i], s[j]);
  }
  QByteArray out(data.size(), Qt::Uninitialized);
  for (qsizetype n = 0, i = 0, j = 0; n < data.size(); ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    out[n] = char(static_cast<unsigned char>(data[n]) ^ s[(s[i] + s[j]) & 0xFF]);
  }
  return out;
}

QByteArray md5(const QByteArray &data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// The result has exactly 32 bytes: a 6-byte password gets the first 26 bytes of kPad, and a longer
// one is cut.
QByteArray padded(const QByteArray &password) {
  return (password + kPad).left(32);
}

QByteArray littleEndian(quint32 v, int bytes) {
  QByteArray out;
  for (int i = 0; i < bytes; ++i)
    out.append(char((v >> (8 * i)) & 0xFF));
  return out;
}

// Codes 1 to 7 of the font's encoding name the ligature glyphs U+FB00..FB06.
QByteArray pdfString(const QString &text) {
  QByteArray out = "(";
  for (QChar q : text) {
    // U+FB03 becomes code 4, the fourth name in the /Differences array of object 3. The order of
    // that array and this arithmetic must stay in step.
    if (q.unicode() >= 0xFB00 && q.unicode() <= 0xFB06) {
      out += char(1 + q.unicode() - 0xFB00);
      continue;
    }
    const char c = q.toLatin1();
    // These three characters have meaning inside a PDF literal string and need a backslash before
    // them.
    if (c == '(' || c == ')' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + ")";
}

// PDF numbers have no exponent form, hence the fixed notation.
QByteArray num(double v) {
  return QByteArray::number(v, 'f', 2);
}

} // namespace

PdfBuilder &PdfBuilder::page(const QList<PdfTextRun> &runs) {
  pages_.append(runs);
  return *this;
}

PdfBuilder &PdfBuilder::linesPage(const QStringList &lines) {
  QList<PdfTextRun> runs;
  // Baselines fall at 72, 88, 104 and so on; nothing moves on to a new page when the lines run
  // past the bottom.
  for (qsizetype i = 0; i < lines.size(); ++i)
    runs.append(PdfTextRun{72, 72 + 16.0 * double(i), lines[i], 12});
  return page(runs);
}

PdfBuilder &PdfBuilder::userPassword(const QByteArray &password) {
  userPassword_ = password;
  encrypted_ = true;
  return *this;
}

QByteArray PdfBuilder::build() const {
  // Objects: 1 catalog, 2 page tree, 3 font, then per page its page and its
  // content stream, then the encryption dictionary.
  const int pageCount = int(pages_.size());
  // With two pages, the pages are objects 4 and 6, their contents 5 and 7, and the encryption
  // dictionary would be 8.
  const int encryptObj = 4 + 2 * pageCount;

  QByteArray owner, user, fileKey;
  if (encrypted_) {
    const QByteArray ownerKey = md5(padded(userPassword_ + "-owner")).left(5);
    owner = rc4(ownerKey, padded(userPassword_));
    // The owner entry is part of this hash, so it has to be computed first. The order of the parts
    // is fixed by the standard security handler, and five bytes give the 40-bit key.
    fileKey = md5(padded(userPassword_) + owner + littleEndian(quint32(kPermissions), 4) + kFileId).left(5);
    user = rc4(fileKey, kPad);
  }
  auto objectKey = [&](int obj) {
    // Five key bytes, three of object number and two of generation are hashed; the key is cut to
    // ten bytes, the file key's length plus five.
    return md5(fileKey + littleEndian(quint32(obj), 3) + littleEndian(0, 2)).left(10);
  };

  QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  QList<qint64> offsets(encryptObj + 1, 0);
  auto begin = [&](int obj) {
    // The offset is the current size of out, so begin() must run immediately before its object's
    // text is appended. Object 1 starts at 15, after the two header lines.
    offsets[obj] = out.size();
    out += QByteArray::number(obj) + " 0 obj\n";
  };

  begin(1);
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin(2);
  QByteArray kids;
  for (int i = 0; i < pageCount; ++i)
    kids += QByteArray::number(4 + 2 * i) + " 0 R ";
  out += "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pageCount) + " >>\nendobj\n";
  begin(3);
  out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
         "/WinAnsiEncoding /Differences [1 /ff /fi /fl /ffi /ffl /longs_t /s_t] >> >>\nendobj\n";

  for (int i = 0; i < pageCount; ++i) {
    const int pageObj = 4 + 2 * i, contentObj = pageObj + 1;
    begin(pageObj);
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(kWidth) + " " + num(kHeight) +
           "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + QByteArray::number(contentObj) +
           " 0 R >>\nendobj\n";
    QByteArray content;
    // PDF measures y from the bottom edge, so a run with y = 72 is placed at 842 - 72 = 770.00.
    for (const PdfTextRun &r : pages_[i])
      content += "BT /F1 " + num(r.size) + " Tf " + num(r.x) + " " + num(kHeight - r.y) + " Td " +
                 pdfString(r.text) + " Tj ET\n";
    if (encrypted_)
      content = rc4(objectKey(contentObj), content);
    begin(contentObj);
    out += "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream\nendobj\n";
  }
  if (encrypted_) {
    begin(encryptObj);
    out += "<< /Filter /Standard /V 1 /R 2 /O <" + owner.toHex() + "> /U <" + user.toHex() + "> /P " +
           QByteArray::number(kPermissions) + " >>\nendobj\n";
  }

  // The count includes the free entry 0. For two pages that is 8 without encryption and 9 with it.
  const int objects = encrypted_ ? encryptObj + 1 : encryptObj;
  const qint64 xref = out.size();
  // Each entry must be exactly 20 bytes long, which is why a space stands before the newline and
  // offsets are padded to ten digits.
  out += "xref\n0 " + QByteArray::number(objects) + "\n0000000000 65535 f \n";
  for (int obj = 1; obj < objects; ++obj)
    out += QByteArray::number(offsets[obj]).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(objects) + " /Root 1 0 R /ID [<" + kFileId.toHex() +
         "> <" + kFileId.toHex() + ">]";
  if (encrypted_)
    out += " /Encrypt " + QByteArray::number(encryptObj) + " 0 R";
  out += " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

bool PdfBuilder::writeTo(const QString &path) const {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(build()) >= 0;
}

bool writeQtTextPdf(const QString &path, const QList<QStringList> &pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter p;
  if (!p.begin(&writer))
    return false;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(11);
  p.setFont(font);
  for (qsizetype i = 0; i < pages.size(); ++i) {
    // QPdfWriter starts with a page already open, so only later entries ask for a new one.
    if (i > 0)
      writer.newPage();
    int y = 60;
    for (const QString &line : pages[i]) {
      p.drawText(50, y, line);
      y += 18;
    }
  }
  return p.end();
}

bool writeImageOnlyPdf(const QString &path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter p;
  if (!p.begin(&writer))
    return false;
  QImage picture(200, 280, QImage::Format_RGB32);
  for (int i = 0; i < pages; ++i) {
    if (i > 0)
      writer.newPage();
    picture.fill(QColor::fromHsv((i * 47) % 360, 120, 200));
    // The temporary painter ends with this statement, leaving picture free to be drawn by p and
    // refilled in the next round.
    QPainter(&picture).drawEllipse(20, 20, 160, 240);
    p.drawImage(QRectF(40, 40, 400, 560), picture);
  }
  return p.end();
}

} // namespace parvel::fixture
