#include "application/ocr/ocr_job.h"

#include "core/util/text_util.h"
#include "data/ocr/ocr_provider.h"

#include <QCoroTimer>

namespace parvel {

namespace {

class SystemOcrClock final : public OcrClock {
public:
  QCoro::Task<> sleep(std::chrono::milliseconds duration) override { co_await QCoro::sleepFor(duration); }
};

} // namespace

std::shared_ptr<OcrClock> systemOcrClock() {
  static const std::shared_ptr<OcrClock> clock = std::make_shared<SystemOcrClock>();
  return clock;
}

OcrJob::OcrJob(std::shared_ptr<OcrProvider> provider, QList<OcrPageInput> pages,
               QHash<QString, QString> results, QString lang, std::chrono::milliseconds pause,
               std::shared_ptr<OcrClock> clock)
    : provider_(std::move(provider)), pages_(std::move(pages)), results_(std::move(results)),
      lang_(std::move(lang)), pause_(pause), clock_(std::move(clock)) {}

QCoro::AsyncGenerator<OcrProgress> OcrJob::run() {
  // Events are yielded from a named value: GCC 12 destroys a temporary of a
  // co_yield expression twice.
  OcrProgress event;
  int done = int(results_.size());
  const int total = int(pages_.size());
  bool stopped = false; // the page in flight was aborted by a cancel
  for (const OcrPageInput &page : pages_) {
    if (cancelled_) {
      event = OcrProgress{.done = done, .total = total, .cancelled = true};
      co_yield event;
      co_return;
    }
    if (results_.contains(page.name))
      continue;
    // A page is sent at most three times, with waits of 2 s and 4 s between.
    std::optional<QString> text;
    int failures = 0;
    while (!text && failures < 3) {
      bool passing = false;
      try {
        QByteArray image = co_await page.load();
        text = co_await provider_->recognize(std::move(image), page.name, lang_);
      } catch (const OcrException &e) {
        // Cancelled with the page in flight: the caller aborted its request.
        // The page is not done; a later run sends it again.
        if (cancelled_) {
          stopped = true;
          break;
        }
        if (!e.retryable())
          throw;
        passing = true;
      }
      if (passing && ++failures < 3)
        co_await clock_->sleep(std::chrono::seconds(1 << failures));
    }
    if (stopped) {
      event = OcrProgress{.done = done, .total = total, .cancelled = true};
      co_yield event;
      co_return;
    }
    if (!text) {
      event = OcrProgress{.done = done, .total = total, .failed = page.name};
      co_yield event;
      text = QString();
    }
    results_.insert(page.name, *text);
    ++done;
    event = OcrProgress{.done = done, .total = total, .page = page.name};
    co_yield event;
    co_await clock_->sleep(pause_);
  }
  event = OcrProgress{.done = done, .total = total, .finished = true};
  co_yield event;
}

QStringList OcrJob::pageNames() const {
  QStringList names;
  names.reserve(pages_.size());
  for (const OcrPageInput &p : pages_)
    names.append(p.name);
  return names;
}

QString OcrJob::assemble(bool markers) const {
  return assemble(pageNames(), results_, markers);
}

QString OcrJob::assemble(const QStringList &names, const QHash<QString, QString> &results, bool markers) {
  QString out;
  for (qsizetype i = 0; i < names.size(); ++i) {
    const QString text = results.value(names[i]);
    if (text.isEmpty())
      continue;
    if (markers)
      out += QStringLiteral("===== ") + QStringLiteral("%1").arg(i + 1, 3, 10, QChar(u'0')) +
             QStringLiteral(" (") + names[i] + QStringLiteral(") =====\n");
    out += text;
    out += QStringLiteral("\n\n");
  }
  // Trailing white space of the whole text goes.
  qsizetype end = out.size();
  while (end > 0 && text::isEcmaSpace(out.at(end - 1).unicode()))
    --end;
  out.truncate(end);
  return out;
}

} // namespace parvel
