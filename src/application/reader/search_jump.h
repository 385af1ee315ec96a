#pragma once
// What the in-book search and page jump panels show and accept, apart from
// their widgets.

#include "application/settings/reader_settings.h"
#include "core/text/text_search.h"

#include <QRgb>
#include <QString>

#include <optional>

namespace parvel {

// "{n}건", or "{n}건 이상 (상위만 표시)" when further matches exist.
QString searchCountLine(const SearchResult &result);

// A match's place in the text as a whole percentage: "37%".
QString searchMatchPercent(qint64 start, qint64 textLength);

// The background behind a match in a preview, per reader theme.
QRgb searchMatchBackground(ReaderThemeKind kind);

// Only the digits of what was typed or pasted.
QString pageDigitsOnly(const QString &typed);

// The page the field names when it is a whole number in 1..total.
std::optional<qint64> parsePageNumber(const QString &typed, qint64 total);

// "1 ~ {total} 사이의 쪽 번호를 입력해 주세요"
QString pageRangeError(qint64 total);

} // namespace parvel
