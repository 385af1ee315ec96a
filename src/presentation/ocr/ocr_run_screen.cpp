/*
 * Drives one recognition job through a stack of views, from loading the source to setup, progress
 * and the result or error. The constructor builds the views and then starts openSource(), which
 * leads to setup or to the source error. start() guards the single job and spawns run(); the
 * started signal brings up the progress view, progressed refreshes it, and the outcome awaited in
 * run() picks the next view. Counts are read from ocr_ whenever a view is filled, while pending_
 * keeps start and reset shut during a job.
 */
#include "presentation/ocr/ocr_run_screen.h"

#include "application/async/spawn.h"
#include "application/ocr/ocr_settings.h"
#include "core/i18n/tr.h"
#include "core/util/errors.h"
#include "presentation/account/account_screen.h"
#include "presentation/account/account_widgets.h"
#include "presentation/ocr/ocr_settings_screen.h"
#include "presentation/ui/color_scheme.h"
#include "presentation/ui/dialogs.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/linear_progress.h"
#include "presentation/ui/live_label.h"
#include "presentation/ui/spinner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace parvel {

namespace {

// Indexes into body_. The constructor inserts the views in this same order, because QStackedWidget
// appends when an index is past its end, so a new entry needs its insertWidget call at the
// matching place.
enum Views { kSourceError, kWaiting, kSetup, kRunning, kDone, kError };

QColor teal() {
  return currentColorScheme().dark ? QColor(0x4D, 0xB6, 0xAC) : QColor(0x00, 0x89, 0x7B);
}
QColor orange() {
  return currentColorScheme().dark ? QColor(0xFF, 0xB7, 0x4D) : QColor(0xE6, 0x51, 0x00);
}

// Plain text format keeps error messages, file paths and translations with characters such as <
// from being read as rich text.
QLabel *textLabel(const QString &name, const QString &role = {}) {
  auto *label = new QLabel;
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  if (!role.isEmpty())
    label->setProperty("role", role);
  return label;
}

// The name is the #rrggbb form, so light teal gives "color: #00897b;" and any alpha is dropped.
void colour(QLabel *label, const QColor &c) {
  label->setStyleSheet(QStringLiteral("color: %1;").arg(c.name()));
}

QLabel *bigMark(const QString &name, Icon mark, const QColor &c) {
  auto *label = new QLabel;
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setPixmap(icon(mark, c).pixmap(48, 48));
  return label;
}

// A card tinted with the error container colour at 40 %.
class NoticeCard : public QWidget {
public:
  explicit NoticeCard(QLabel *text) {
    setObjectName(QStringLiteral("costCard"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(14, 12, 14, 12);
    box->addWidget(text);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = currentColorScheme().errorContainer;
    c.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
  }
};

QVBoxLayout *scrollingColumn(QWidget *view) {
  auto *outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout *list = addCentredColumn(outer, 640, false);
  list->setSpacing(10);
  return list;
}

} // namespace

OcrRunScreen::OcrRunScreen(ProviderContainer &container, OcrSource source, OcrRunOptions options,
                           QWidget *parent)
    : Page(parent), container_(container),
      ocr_(new OcrRun(container, std::move(source), std::move(options), this)) {
  setObjectName(QStringLiteral("ocrRunScreen"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // The source was moved into the run above, so the title asks the run for it.
  addAppBar(this, outer, QStringLiteral("OCR — ") + ocrTitle(ocr_->source()));

  body_ = new QStackedWidget;
  body_->setObjectName(QStringLiteral("ocrBody"));
  outer->addWidget(body_, 1);

  sourceErrorLabel_ = textLabel(QStringLiteral("sourceError"));
  sourceErrorLabel_->setAlignment(Qt::AlignCenter);
  sourceErrorLabel_->setContentsMargins(24, 24, 24, 24);
  body_->insertWidget(kSourceError, sourceErrorLabel_);
  auto *waiting = new QWidget;
  auto *waitBox = new QVBoxLayout(waiting);
  auto *spinner = new Spinner(waiting);
  spinner->setObjectName(QStringLiteral("pagesSpinner"));
  waitBox->addWidget(spinner, 0, Qt::AlignCenter);
  body_->insertWidget(kWaiting, waiting);
  body_->insertWidget(kSetup, buildSetup());
  body_->insertWidget(kRunning, buildRunning());
  body_->insertWidget(kDone, buildDone());
  body_->insertWidget(kError, buildError());
  body_->setCurrentIndex(kWaiting);

  connect(ocr_, &OcrRun::started, this, [this] { setPhase(Phase::running); });
  connect(ocr_, &OcrRun::progressed, this, [this] { showRunning(); });
  // Comes last, because a QCoro task runs at once up to its first suspension, and openSource() can
  // then reach setPhase(), which writes to labels built above.
  spawn(openSource());
}

// The screen is going: so is its run.
OcrRunScreen::~OcrRunScreen() {
  ocr_->stop();
}

// The destructor stops the run once more, so stop() has to accept a second call.
void OcrRunScreen::closing() {
  ocr_->stop();
}

// Leaves the texts that depend on page counts empty, for showSetup() to fill. The language box and
// the switches write straight to the members that run() copies.
QWidget *OcrRunScreen::buildSetup() {
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("setupView"));
  QVBoxLayout *list = scrollingColumn(view);
  totalLabel_ = textLabel(QStringLiteral("totalLabel"), QStringLiteral("title"));
  stoppedLabel_ = textLabel(QStringLiteral("stoppedLabel"));
  stoppedLabel_->setText(parvel::tr(QStringLiteral("OCR을 중지했습니다")));
  stoppedLabel_->hide();
  storedLabel_ = textLabel(QStringLiteral("storedLabel"));
  costLabel_ = textLabel(QStringLiteral("costLabel"));
  list->addWidget(totalLabel_);
  list->addWidget(stoppedLabel_);
  list->addWidget(storedLabel_);
  list->addWidget(new NoticeCard(costLabel_));

  auto *langCaption = new QLabel(parvel::tr(QStringLiteral("인식 언어 힌트")));
  langCaption->setProperty("role", QStringLiteral("muted"));
  langBox_ = new QComboBox;
  langBox_->setObjectName(QStringLiteral("langHint"));
  langBox_->addItem(parvel::tr(QStringLiteral("한국어 (ko)")), QStringLiteral("ko"));
  langBox_->addItem(parvel::tr(QStringLiteral("영어 (en)")), QStringLiteral("en"));
  langBox_->addItem(parvel::tr(QStringLiteral("일본어 (ja)")), QStringLiteral("ja"));
  langBox_->addItem(parvel::tr(QStringLiteral("중국어 (zh)")), QStringLiteral("zh"));
  langBox_->setMinimumHeight(36);
  lang_ = defaultOcrLanguageHint();
  // findData() gives -1 for a hint outside the list; the max turns that into 0, the Korean entry.
  langBox_->setCurrentIndex(std::max(0, langBox_->findData(lang_)));
  langCaption->setBuddy(langBox_);
  list->addSpacing(4);
  list->addWidget(langCaption);
  list->addWidget(langBox_);
  // activated fires only for a choice by the user, so setting the index above does not come
  // through here.
  connect(langBox_, &QComboBox::activated, this, [this](int i) { lang_ = langBox_->itemData(i).toString(); });

  // Builds one row whose check box writes to the given bool member. A click on the row only
  // toggles the box, so both ways pass through toggled and the box and the member stay equal. The
  // inner lambda copies field, as it outlives this call.
  auto addSwitch = [&](const QString &name, const QString &title, const QString &subtitle, bool value,
                       bool OcrRunScreen::*field) {
    auto *box = new QCheckBox;
    box->setObjectName(name + QStringLiteral("Switch"));
    box->setChecked(value);
    auto *row = new ListRow(name + QStringLiteral("Row"), std::nullopt, title, subtitle, box);
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) { this->*field = on; });
    connect(row, &ListRow::clicked, box, &QCheckBox::toggle);
    list->addWidget(row);
    return box;
  };
  mergeBox_ = addSwitch(QStringLiteral("merge"), parvel::tr(QStringLiteral("줄바꿈 정리 (문단 병합)")),
                        parvel::tr(QStringLiteral("문장부호로 끝나지 않은 줄을 다음 줄과 이어 붙입니다")),
                        merge_, &OcrRunScreen::merge_);
  markersBox_ = addSwitch(QStringLiteral("markers"), parvel::tr(QStringLiteral("페이지 마커 삽입")),
                          parvel::tr(QStringLiteral("===== 001 (파일명) ===== 헤더 — 교정용")), markers_,
                          &OcrRunScreen::markers_);

  auto *row = new QHBoxLayout;
  row->setSpacing(8);
  startButton_ = button(QStringLiteral("startButton"), QString(), "filled");
  startButton_->setIcon(icon(Icon::playArrow));
  resetButton_ = button(QStringLiteral("resetButton"), parvel::tr(QStringLiteral("처리 기록 초기화")));
  row->addWidget(startButton_);
  row->addWidget(resetButton_);
  row->addStretch();
  list->addSpacing(6);
  list->addLayout(row);
  list->addStretch();
  connect(startButton_, &QPushButton::clicked, this, [this] { start(); });
  connect(resetButton_, &QPushButton::clicked, this, [this] {
    if (!pending_)
      spawn(resetStored());
  });
  return view;
}

QWidget *OcrRunScreen::buildRunning() {
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("runningView"));
  auto *box = new QVBoxLayout(view);
  box->setContentsMargins(24, 24, 24, 24);
  box->setSpacing(10);
  progress_ = new LinearProgress;
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setFixedHeight(6);
  // The two lines that change at every page repaint themselves only.
  countLabel_ = new LiveLabel;
  countLabel_->setObjectName(QStringLiteral("countLabel"));
  countLabel_->setProperty("role", QStringLiteral("title"));
  pageLabel_ = new LiveLabel;
  pageLabel_->setObjectName(QStringLiteral("pageLabel"));
  pageLabel_->setProperty("role", QStringLiteral("muted"));
  QFont small = pageLabel_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  pageLabel_->setFont(small);
  failedLabel_ = textLabel(QStringLiteral("failedLabel"));
  failedList_ = new QListWidget;
  failedList_->setObjectName(QStringLiteral("failedList"));
  failedList_->setFrameShape(QFrame::NoFrame);
  cancelButton_ =
      button(QStringLiteral("cancelButton"), parvel::tr(QStringLiteral("취소 (처리분은 저장됨)")));
  cancelButton_->setIcon(icon(Icon::stop));
  box->addWidget(progress_);
  box->addWidget(countLabel_);
  box->addWidget(pageLabel_);
  box->addWidget(failedLabel_);
  box->addWidget(failedList_, 1);
  // Keeps the lines at the top while the failed list is hidden; once shown, the list takes the
  // spare room because only it has a stretch factor.
  box->addStretch();
  auto *row = new QHBoxLayout;
  row->addWidget(cancelButton_);
  row->addStretch();
  box->addLayout(row);
  // The run stops now: the request in flight is aborted too (its page is
  // sent again by the next run), not only the pages after it.
  connect(cancelButton_, &QPushButton::clicked, this, [this] {
    // The button goes dark only when cancel() returns true. The view changes later, when run()
    // gets the cancelled outcome, and setPhase() enables the button again for the next run.
    if (ocr_->cancel())
      cancelButton_->setEnabled(false);
  });
  return view;
}

QWidget *OcrRunScreen::buildDone() {
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("doneView"));
  QVBoxLayout *list = scrollingColumn(view);
  list->addSpacing(16);
  list->addWidget(bigMark(QStringLiteral("doneMark"), Icon::check, teal()));
  doneLabel_ = textLabel(QStringLiteral("doneLabel"), QStringLiteral("title"));
  doneLabel_->setAlignment(Qt::AlignCenter);
  doneFailedLabel_ = textLabel(QStringLiteral("doneFailedLabel"));
  doneFailedLabel_->setAlignment(Qt::AlignCenter);
  savedLabel_ = textLabel(QStringLiteral("savedLabel"), QStringLiteral("muted"));
  savedLabel_->setAlignment(Qt::AlignCenter);
  savedLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont small = savedLabel_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  savedLabel_->setFont(small);
  list->addWidget(doneLabel_);
  list->addWidget(doneFailedLabel_);
  list->addWidget(savedLabel_);
  auto *openButton =
      button(QStringLiteral("openButton"), parvel::tr(QStringLiteral("서재에 등록하고 열기")), "filled");
  openButton->setIcon(icon(Icon::book));
  auto *closeButton = button(QStringLiteral("closeButton"), parvel::tr(QStringLiteral("닫기")));
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(openButton);
  row->addWidget(closeButton);
  row->addStretch();
  list->addSpacing(8);
  list->addLayout(row);
  list->addStretch();
  connect(openButton, &QPushButton::clicked, this, [this] {
    // The path is copied out of the run and becomes the answer openOcrRun() returns. With no path
    // the press does nothing.
    if (navigator() && !ocr_->outputPath().isEmpty())
      popWith(QString(ocr_->outputPath()));
  });
  connect(closeButton, &QPushButton::clicked, this, [this] {
    if (navigator())
      pop();
  });
  return view;
}

QWidget *OcrRunScreen::buildError() {
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("errorView"));
  QVBoxLayout *list = scrollingColumn(view);
  list->addSpacing(16);
  list->addWidget(bigMark(QStringLiteral("errorMark"), Icon::warning, currentColorScheme().error));
  auto *heading = textLabel(QStringLiteral("errorHeading"));
  heading->setText(parvel::tr(QStringLiteral("OCR 이 중단되었습니다")));
  heading->setAlignment(Qt::AlignCenter);
  QFont bold = heading->font();
  bold.setWeight(QFont::Bold);
  heading->setFont(bold);
  errorLabel_ = textLabel(QStringLiteral("errorLabel"));
  list->addWidget(heading);
  list->addWidget(errorLabel_);
  auto *settings = button(QStringLiteral("settingsButton"), parvel::tr(QStringLiteral("OCR 설정 열기")));
  auto *back = button(QStringLiteral("backToSetupButton"), parvel::tr(QStringLiteral("돌아가기")), "filled");
  auto *row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(settings);
  row->addWidget(back);
  row->addStretch();
  list->addSpacing(8);
  list->addLayout(row);
  list->addStretch();
  connect(settings, &QPushButton::clicked, this, [this] {
    // Opens over this screen with the same provider options as the run; the error view is still
    // there on return, and the answer is not used.
    if (Navigator *nav = navigator())
      spawn(nav->push<bool>(new OcrSettingsScreen(container_, ocr_->options().provider)));
  });
  connect(back, &QPushButton::clicked, this, [this] { setPhase(Phase::setup); });
  return view;
}

// Example with 10 pages and 3 stored: the stored line says 3 are skipped and 7 are left, the cost
// line says 7 calls, the start button offers to continue and reset is shown. With 0 stored, the
// stored line and reset are hidden and the button offers a fresh start.
void OcrRunScreen::showSetup() {
  const int n = ocr_->pageCount();
  const int stored = ocr_->storedCount();
  totalLabel_->setText(trf(QStringLiteral("총 {n}페이지"), {{QStringLiteral("n"), n}}));
  stoppedLabel_->setVisible(stopped_);
  colour(stoppedLabel_, orange());
  storedLabel_->setVisible(stored >= 1);
  storedLabel_->setText(
      trf(QStringLiteral("이전에 처리된 {done}페이지는 건너뜁니다 (남은 호출 {left}페이지)"),
          {{QStringLiteral("done"), stored}, {QStringLiteral("left"), n - stored}}));
  colour(storedLabel_, teal());
  costLabel_->setText(
      trf(QStringLiteral("클라우드 OCR 은 페이지(호출)당 과금됩니다. 실행 전 공급자 콘솔의 요금 "
                         "정책을 확인하세요. 이 작업은 약 {n}회 호출합니다."),
          {{QStringLiteral("n"), std::max(0, n - stored)}}));
  startButton_->setText(stored == 0 ? parvel::tr(QStringLiteral("OCR 시작"))
                                    : parvel::tr(QStringLiteral("이어서 실행")));
  // Both buttons follow pending_, so whoever ends a job must clear it before coming here, or they
  // stay disabled.
  startButton_->setEnabled(!pending_);
  resetButton_->setVisible(stored > 0);
  resetButton_->setEnabled(!pending_);
}

void OcrRunScreen::showRunning() {
  const int done = ocr_->done();
  const int total = ocr_->total();
  const QStringList &failed = ocr_->failedPages();
  // Before the total is known the range is 0 to 0 and no value is set; the min below keeps done
  // within the range.
  progress_->setRange(0, total > 0 ? total : 0);
  if (total > 0)
    progress_->setValue(std::min(done, total));
  countLabel_->setLiveText(trf(QStringLiteral("{done} / {total} 페이지"),
                               {{QStringLiteral("done"), done}, {QStringLiteral("total"), total}}));
  pageLabel_->setLiveText(ocr_->currentPage());
  // The failed pages' part changes only when a page is given up.
  const bool anyFailed = !failed.isEmpty();
  // True when the label's state is out of date: hidden with failures, or shown with none.
  // isHidden() is used because isVisible() would also be false while another view is on top.
  if (failedLabel_->isHidden() == anyFailed) {
    failedLabel_->setVisible(anyFailed);
    failedList_->setVisible(anyFailed);
  }
  // Appends only the new names: with 2 rows and 4 failed pages it adds entries 2 and 3. This
  // relies on the run's list growing only at its end during a run.
  if (anyFailed && failedList_->count() != failed.size()) {
    failedLabel_->setText(trf(QStringLiteral("실패한 페이지 {n}건 (계속 진행 중):"),
                              {{QStringLiteral("n"), int(failed.size())}}));
    colour(failedLabel_, orange());
    while (failedList_->count() < failed.size())
      failedList_->addItem(failed.at(failedList_->count()));
  }
}

// Each view is filled before it is raised, so text from an earlier run is not seen. Waiting and
// source errors have no phase: the constructor and openSource() set those views directly.
void OcrRunScreen::setPhase(Phase phase) {
  phase_ = phase;
  switch (phase) {
  case Phase::setup:
    showSetup();
    body_->setCurrentIndex(kSetup);
    break;
  case Phase::running:
    // Emptied first, so that showRunning() appends this run's failures from row 0 instead of after
    // the last run's.
    failedList_->clear();
    cancelButton_->setEnabled(true);
    showRunning();
    body_->setCurrentIndex(kRunning);
    break;
  case Phase::done:
    doneLabel_->setText(
        trf(QStringLiteral("완료 — {done} / {total} 페이지"),
            {{QStringLiteral("done"), ocr_->done()}, {QStringLiteral("total"), ocr_->total()}}));
    doneFailedLabel_->setVisible(!ocr_->failedPages().isEmpty());
    doneFailedLabel_->setText(trf(QStringLiteral("실패 {n}건은 빈 페이지로 남았습니다 (재실행 시 재시도)"),
                                  {{QStringLiteral("n"), int(ocr_->failedPages().size())}}));
    colour(doneFailedLabel_, orange());
    savedLabel_->setText(trf(QStringLiteral("저장: {path}"), {{QStringLiteral("path"), ocr_->outputPath()}}));
    body_->setCurrentIndex(kDone);
    break;
  case Phase::error:
    errorLabel_->setText(
        trf(QStringLiteral("{err}\n\nAPI 키 오류(401/403)면 남은 페이지는 호출하지 않았습니다. 처리된 "
                           "{done}페이지는 저장돼 있어, 키를 고친 뒤 이어서 실행할 수 있습니다."),
            {{QStringLiteral("err"), ocr_->error()}, {QStringLiteral("done"), ocr_->done()}}));
    body_->setCurrentIndex(kError);
    break;
  }
}

// The screen can be deleted while the source opens, so self is tested after the wait on both the
// normal and the failing path before any member is used.
QCoro::Task<> OcrRunScreen::openSource() {
  QPointer<OcrRunScreen> self(this);
  try {
    co_await ocr_->open();
    if (!self)
      co_return;
    pagesReady_ = true;
    setPhase(Phase::setup);
    warmUpFonts();
  } catch (const std::exception &e) {
    if (!self)
      co_return;
    sourceError_ = errorText(e);
    sourceErrorLabel_->setText(
        trf(QStringLiteral("이미지 소스를 열 수 없습니다:\n{err}"), {{QStringLiteral("err"), sourceError_}}));
    // phase_ stays at setup here; pagesReady_, still false, is what makes start() refuse a job.
    body_->setCurrentIndex(kSourceError);
  }
}

// The first text in a font loads its faces (fontconfig, font files): that
// happens here, while the person reads the setup, rather than in the first
// frame of the run or of its end.
void OcrRunScreen::warmUpFonts() {
  for (const int view : {kRunning, kDone, kError}) {
    QWidget *w = body_->widget(view);
    w->ensurePolished();
    for (QWidget *child : w->findChildren<QWidget *>()) {
      // Polishing applies the style, which can change the font, so it comes before the measuring.
      // The sample mixes Hangul, digits and Latin letters to pull in the faces for each, and the
      // width itself is not used.
      child->ensurePolished();
      (void)child->fontMetrics().horizontalAdvance(QStringLiteral("완료 — 0123 / 4567 페이지 (vol_ocr.txt)"));
    }
  }
}

void OcrRunScreen::start() {
  // One job per screen: the button goes dark at once and a second press is ignored.
  if (pending_ || !pagesReady_ || phase_ != Phase::setup)
    return;
  // Set before the spawn, because run() starts at once. The phase is still setup until the started
  // signal, and pending_ covers that gap.
  pending_ = true;
  // Clears the notice of an earlier cancel, so it returns only if this run is cancelled too.
  stopped_ = false;
  startButton_->setEnabled(false);
  resetButton_->setEnabled(false);
  spawn(run());
}

// Waits for the job and maps its outcome to a view. The language and the switches are copied into
// settings before the wait, so later changes on the setup view do not reach this run.
QCoro::Task<> OcrRunScreen::run() {
  QPointer<OcrRunScreen> self(this);
  // Named before the wait: GCC 12 destroys a braced value inside an awaited call twice.
  OcrRunSettings settings{.lang = lang_, .merge = merge_, .markers = markers_};
  const OcrRun::Outcome outcome = co_await ocr_->run(std::move(settings));
  if (!isShown(self))
    co_return;
  switch (outcome) {
  case OcrRun::Outcome::done:
    pending_ = false;
    setPhase(Phase::done);
    break;
  case OcrRun::Outcome::failed:
    pending_ = false;
    setPhase(Phase::error);
    break;
  case OcrRun::Outcome::cancelled:
    if (phase_ == Phase::done)
      break;
    // Both flags are set before setPhase(), because showSetup() reads them for the buttons and the
    // stopped notice.
    pending_ = false;
    stopped_ = true;
    setPhase(Phase::setup);
    break;
  // Nothing is changed, not even pending_, so start() refuses another job on this screen.
  case OcrRun::Outcome::left:
    break;
  }
}

// Asks first, because the cleared pages have to be sent, and paid for, again. With an empty source
// hash it ends before asking.
QCoro::Task<> OcrRunScreen::resetStored() {
  QPointer<OcrRunScreen> self(this);
  if (ocr_->hash().isEmpty())
    co_return;
  // Made before the wait: GCC 12 mishandles brace lists inside an awaited call.
  const QString message =
      trf(QStringLiteral("저장된 {n}페이지의 OCR 결과를 지우고 처음부터 다시 호출합니다. (다시 과금됩니다)"),
          {{QStringLiteral("n"), ocr_->storedCount()}});
  const bool yes = co_await confirm(this, parvel::tr(QStringLiteral("처리 기록 초기화")), message,
                                    parvel::tr(QStringLiteral("초기화")), ConfirmAction::destroys);
  // The state is tested again after the dialog: the screen may have gone, or a job may have begun
  // meanwhile.
  if (!yes || !isShown(self) || pending_)
    co_return;
  ocr_->clearStored();
  showSetup();
}

// nav and container are held by reference across the whole wait, so both must outlive it; source
// and options are taken by value and moved on.
QCoro::Task<std::optional<QString>> openOcrRun(Navigator &nav, ProviderContainer &container, OcrSource source,
                                               OcrRunOptions options) {
  co_return co_await nav.push<QString>(new OcrRunScreen(container, std::move(source), std::move(options)));
}

} // namespace parvel
