#pragma once

#include <QString>
#include <QStringView>

namespace parvel {

// Joins lines that were broken at the page width with a space, keeps real
// paragraph ends (a sentence end, or a line that starts afresh), and turns
// every run of blank lines into one empty line. Any text gives a result.
QString mergeOcrLineBreaks(QStringView text);

} // namespace parvel
