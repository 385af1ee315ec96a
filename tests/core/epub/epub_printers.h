/*
 * GoogleTest finds these PrintTo overloads through argument-dependent lookup, so they must stay in
 * the records' own namespace; each writes one record's fields in braces for failure messages.
 */
#pragma once
// Readable test output for the EPUB records.
#include "core/epub/epub_package.h"
#include "core/epub/xhtml_extract.h"

#include <ostream>

namespace parvel {
inline void PrintTo(const XhtmlStyle &s, std::ostream *os) {
  *os << "{" << s.start << ", " << s.end << ", " << s.tag.toStdString() << "}";
}
inline void PrintTo(const XhtmlImage &i, std::ostream *os) {
  *os << "{" << i.offset << ", " << i.src.toStdString() << "}";
}
inline void PrintTo(const TocLink &l, std::ostream *os) {
  *os << "{" << l.href.toStdString() << ", " << l.title.toStdString() << "}";
}
} // namespace parvel
