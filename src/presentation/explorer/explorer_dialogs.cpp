/*
 * Builds three kinds of dialog and reports how they end. A text question opens at once and hands
 * back a task that the dialog's finished signal completes, whichever way it closes. The
 * information dialog starts a background job and swaps its spinner for a grid when the job's
 * watcher reports. The transfer dialog polls a control shared with the running job every 100 ms
 * and writes one thing back, the cancel flag. Its owner calls setItem for each item and finish at
 * the end, because until finish it turns closing into a cancel request.
 */
#include "presentation/explorer/explorer_dialogs.h"

#include "application/async/completer.h"
#include "application/explorer/explorer_files.h"
#include "core/async/await_job.h"
#include "core/i18n/tr.h"
#include "core/util/native_names.h"
#include "core/util/text_util.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/spinner.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace parvel {

namespace {

// askText is no coroutine itself: it builds and opens the dialog, then passes its awaiter here.
// The awaiter is taken by value so that it lives in this coroutine's frame after askText has
// returned.
QCoro::Task<std::optional<QString>> awaitText(Completer<std::optional<QString>>::Awaiter answer) {
  co_return co_await answer;
}

// isDir comes from the finished job rather than from the entry and is tested first, so a folder
// named like an archive is still a folder.
QString typeText(const explorer::Entry &entry, bool isDir) {
  if (isDir)
    return parvel::tr(QStringLiteral("폴더"));
  const QString c = explorer::classOf(entry.name);
  if (c == u"txt")
    return parvel::tr(QStringLiteral("텍스트"));
  if (c == u"pdf")
    return QStringLiteral("PDF");
  if (c == u"epub")
    return QStringLiteral("EPUB");
  if (c == u"zip")
    return parvel::tr(QStringLiteral("압축"));
  if (c == u"image")
    return parvel::tr(QStringLiteral("이미지"));
  return parvel::tr(QStringLiteral("파일"));
}

// "/a/b" has its last slash at 2 and gives "/a"; "/a" has it at 0 and gives "/" instead of an
// empty string, as does a path with no slash (-1).
QString parentOf(const QString &path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QCoro::Task<std::optional<QString>> askText(QWidget *parent, TextQuestion question) {
  auto *dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(question.objectName);
  dialog->setWindowTitle(question.title);
  dialog->setMinimumWidth(360);
  auto *layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(16);
  auto *title = new QLabel(question.title, dialog);
  title->setObjectName(QStringLiteral("title"));
  title->setProperty("role", QStringLiteral("title"));
  // QLabel guesses the format by default; plain text keeps tag-like characters in a title from
  // being rendered as rich text.
  title->setTextFormat(Qt::PlainText);
  layout->addWidget(title);
  auto *fieldRow = new QHBoxLayout;
  auto *field = new QLineEdit(question.initial, dialog);
  field->setObjectName(QStringLiteral("field"));
  fieldRow->addWidget(field, 1);
  if (!question.suffix.isEmpty()) {
    auto *suffix = new QLabel(question.suffix, dialog);
    suffix->setObjectName(QStringLiteral("suffix"));
    fieldRow->addWidget(suffix);
  }
  layout->addLayout(fieldRow);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *cancel = new QPushButton(parvel::tr(QStringLiteral("취소")), dialog);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setProperty("role", QStringLiteral("text"));
  auto *action = new QPushButton(question.actionLabel, dialog);
  action->setObjectName(QStringLiteral("actionButton"));
  action->setProperty("role", QStringLiteral("filled"));
  setDialogButtons({cancel, action}, action);
  buttons->addWidget(cancel);
  buttons->addWidget(action);
  layout->addLayout(buttons);

  Completer<std::optional<QString>> answer;
  // Taken before answer is moved into the finished handler below, which leaves the local completer
  // unusable.
  auto waiting = answer.wait();
  auto given = std::make_shared<std::optional<QString>>();
  // The text is stored before accept, because accept emits finished, and that handler reads it. A
  // blank field gives a present but empty string, not nullopt, so callers test for both.
  QObject::connect(action, &QPushButton::clicked, dialog, [dialog, field, given] {
    *given = text::trim(field->text());
    dialog->accept();
  });
  QObject::connect(field, &QLineEdit::returnPressed, action, &QPushButton::click);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(dialog, &QDialog::finished, dialog, [answer = std::move(answer), given](int result) {
    answer.complete(result == QDialog::Accepted ? *given : std::nullopt);
  });
  dialog->open();
  field->setFocus();
  field->selectAll();
  return awaitText(std::move(waiting));
}

void showEntryInfo(QWidget *parent, const explorer::Entry &entry) {
  auto *dialog = new QDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("infoDialog"));
  dialog->setWindowTitle(shownName(entry.name));
  auto *layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(16);
  auto *title = new QLabel(shownName(entry.name), dialog);
  title->setObjectName(QStringLiteral("title"));
  title->setProperty("role", QStringLiteral("title"));
  title->setTextFormat(Qt::PlainText);
  title->setWordWrap(true);
  // At most two lines of title plus 4 pixels: with a line spacing of 18 that is 40, and a longer
  // name is cut off there.
  title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 4);
  layout->addWidget(title);
  auto *content = new QWidget(dialog);
  content->setObjectName(QStringLiteral("infoContent"));
  content->setFixedWidth(360);
  auto *contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  auto *spinner = new Spinner(content, 36);
  spinner->setObjectName(QStringLiteral("infoSpinner"));
  spinner->setFixedHeight(48);
  contentLayout->addWidget(spinner, 0, Qt::AlignCenter);
  layout->addWidget(content);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto *closeButton = new QPushButton(parvel::tr(QStringLiteral("닫기")), dialog);
  closeButton->setObjectName(QStringLiteral("closeButton"));
  buttons->addWidget(closeButton);
  layout->addLayout(buttons);
  QObject::connect(closeButton, &QPushButton::clicked, dialog, &QDialog::accept);

  // Owned by the dialog: closing it early deletes the watcher, so a result that arrives later
  // finds no handler.
  auto *watcher = new QFutureWatcher<fileops::PathInfo>(dialog);
  // The handler runs after this function has returned, so it works on its own copy of the entry.
  const explorer::Entry e = entry;
  QObject::connect(watcher, &QFutureWatcher<fileops::PathInfo>::finished, dialog, [=] {
    fileops::PathInfo info;
    try {
      // Rethrows what the job threw, which is how a failed job is noticed here.
      info = watcher->result();
    } catch (...) {
      return; // the spinner stays until "닫기"
    }
    spinner->hide();
    auto *grid = new QGridLayout;
    grid->setVerticalSpacing(3);
    grid->setColumnMinimumWidth(0, 40);
    QFont labelFont = content->font();
    labelFont.setPixelSize(12);
    labelFont.setWeight(QFont::DemiBold);
    QFont valueFont = content->font();
    valueFont.setPixelSize(12);
    int row = 0;
    auto add = [&](const QString &label, const QString &value, const char *name) {
      auto *l = new QLabel(label, content);
      l->setFont(labelFont);
      auto *v = new QLabel(value, content);
      v->setObjectName(QString::fromLatin1(name));
      v->setFont(valueFont);
      v->setTextFormat(Qt::PlainText);
      v->setWordWrap(true);
      grid->addWidget(l, row, 0, Qt::AlignTop);
      grid->addWidget(v, row, 1);
      ++row;
    };
    add(parvel::tr(QStringLiteral("위치")), shownName(parentOf(e.path)), "infoPlace");
    add(parvel::tr(QStringLiteral("유형")), typeText(e, info.isDir), "infoType");
    if (info.isDir) {
      QString counts = trf(QStringLiteral("폴더 {dirs} · 파일 {files}"),
                           {{QStringLiteral("dirs"), info.dirs}, {QStringLiteral("files"), info.files}});
      if (info.capped)
        counts += parvel::tr(QStringLiteral(" (5만 항목 상한)"));
      add(parvel::tr(QStringLiteral("내용")), counts, "infoContentCounts");
    }
    // A capped walk stopped early, so its sum is a lower bound and gets the "or more" suffix.
    QString size = explorer::fmtBytes(info.bytes);
    if (info.capped)
      size += parvel::tr(QStringLiteral(" 이상"));
    add(parvel::tr(QStringLiteral("크기")), size, "infoSize");
    add(parvel::tr(QStringLiteral("수정")),
        info.modified.toLocalDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), "infoModified");
    contentLayout->addLayout(grid);
  });
  // Set after connecting, so that a job that is already done still reaches the handler.
  watcher->setFuture(explorer::pathInfo(entry.path));
  dialog->open();
}

TransferDialog::TransferDialog(QWidget *parent, bool move) : QDialog(parent), move_(move) {
  setObjectName(QStringLiteral("transferDialog"));
  setModal(true);
  setWindowTitle(move ? parvel::tr(QStringLiteral("이동 중")) : parvel::tr(QStringLiteral("복사 중")));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(12);
  item_ = new QLabel(this);
  item_->setObjectName(QStringLiteral("transferItem"));
  item_->setTextFormat(Qt::PlainText);
  item_->setWordWrap(true);
  item_->setMinimumWidth(360);
  layout->addWidget(item_);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("transferBar"));
  bar_->setRange(0, 0); // busy until the size is known
  bar_->setTextVisible(false);
  layout->addWidget(bar_);
  progress_ = new QLabel(this);
  progress_->setObjectName(QStringLiteral("transferProgress"));
  progress_->setTextFormat(Qt::PlainText);
  progress_->setProperty("role", QStringLiteral("muted"));
  layout->addWidget(progress_);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(parvel::tr(QStringLiteral("취소")), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  connect(cancel_, &QPushButton::clicked, this, &TransferDialog::reject);
  tick_ = new QTimer(this);
  tick_->setInterval(100);
  connect(tick_, &QTimer::timeout, this, &TransferDialog::showProgress);
  tick_->start();
}

TransferDialog::~TransferDialog() = default;

// The new control replaces the previous item's, and showProgress reads its counters from now on.
// index counts from zero: index 0 of 3 is shown as (1/3), while a single item gets no counter.
void TransferDialog::setItem(const QString &name, int index, int count,
                             std::shared_ptr<fileops::TransferControl> control) {
  control_ = std::move(control);
  // A cancel asked for before this control existed is passed on to it; otherwise the new job would
  // not hear of it.
  if (cancelled_ && control_)
    control_->cancelled.store(true);
  const TrArg nameArg{QStringLiteral("name"), name};
  if (count > 1)
    item_->setText(trf(move_ ? QStringLiteral("이동 중 ({n}/{total}): {name}")
                             : QStringLiteral("복사 중 ({n}/{total}): {name}"),
                       {nameArg, {QStringLiteral("n"), index + 1}, {QStringLiteral("total"), count}}));
  else
    item_->setText(
        trf(move_ ? QStringLiteral("이동 중: {name}") : QStringLiteral("복사 중: {name}"), {nameArg}));
  showProgress();
}

QString TransferDialog::itemText() const {
  return item_->text();
}

QString TransferDialog::progressText() const {
  return progress_->text();
}

// A negative total means that the size is not known yet; bar and line then keep what they show.
// The signal at the end goes out in that case too.
void TransferDialog::showProgress() {
  if (cancelled_) {
    progress_->setText(parvel::tr(QStringLiteral("취소하는 중…")));
  } else if (control_ && control_->total.load() >= 0) {
    const qint64 total = control_->total.load();
    // Clamped, so a job that has counted past its total shows 100% and not more.
    const qint64 done = std::min(control_->done.load(), total);
    bar_->setRange(0, 1000);
    // Scaled to 1000 steps, since a byte count may not fit the bar's int: 512 of 2048 gives 250 on
    // the bar and 25% in the line. An empty item has total 0 and counts as full, which also avoids
    // dividing by zero.
    bar_->setValue(total > 0 ? int(done * 1000 / total) : 1000);
    progress_->setText(QStringLiteral("%1 / %2 (%3%)")
                           .arg(explorer::fmtBytes(done), explorer::fmtBytes(total))
                           .arg(total > 0 ? int(done * 100 / total) : 100));
  }
  emit progressShown();
}

void TransferDialog::reject() {
  if (finished_) {
    QDialog::reject();
    return;
  }
  // Stays open until the job has removed what it began.
  cancelled_ = true;
  if (control_)
    control_->cancelled.store(true);
  cancel_->setEnabled(false);
  showProgress();
}

// Ignoring the event keeps the window open; the request then takes the same path as the button.
void TransferDialog::closeEvent(QCloseEvent *event) {
  if (finished_)
    return QDialog::closeEvent(event);
  event->ignore();
  reject();
}

void TransferDialog::finish() {
  // Set first: from here on reject and closeEvent go to QDialog instead of asking for a cancel.
  finished_ = true;
  tick_->stop();
  // The result follows the request, so a job that ended before it noticed the cancel still gives
  // Rejected.
  done(cancelled_ ? Rejected : Accepted);
}

} // namespace parvel
