/*
 * Builds the reader's speech panel and keeps its controls matched to two providers, the reader
 * settings and the speech controller. The constructor adds the rows from top to bottom and only
 * then subscribes, since every later change is drawn by one method, refresh, which touches the
 * widgets of all rows. User input goes the other way: to the speech controller, to the settings
 * notifier or to the callbacks in args_. The sleep choice and the auto scroll switch are
 * remembered in the panel itself, and refresh draws them from there.
 */
#include "presentation/reader/tts_panel.h"

#include "application/async/spawn.h"
#include "application/settings/reader_settings_notifier.h"
#include "application/speech/speech_controller.h"
#include "core/i18n/tr.h"
#include "presentation/reader/settings_rows.h"
#include "presentation/ui/flow_layout.h"
#include "presentation/ui/icons.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {

namespace {

// Minutes, in chip order. refresh maps chip i to entry i - 1, because chip 0 is the "none" chip;
// the chips are made from this same array, so a new entry needs no change elsewhere in this class.
constexpr int kSleepChoices[] = {15, 30, 60};

QToolButton *transportButton(const QString &tip, QWidget *parent) {
  auto *b = new QToolButton(parent);
  b->setToolTip(tip);
  // The button carries an icon and no text, so the tip also serves as its name for screen readers.
  b->setAccessibleName(tip);
  b->setIconSize(QSize(28, 28));
  b->setAutoRaise(true);
  b->setFixedSize(44, 44);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Chips belong to no button group: each one can be checked by itself, and refresh is what leaves
// the right one checked in a row.
QPushButton *chip(const QString &label, QWidget *parent) {
  auto *c = new QPushButton(label, parent);
  c->setObjectName(QStringLiteral("choiceChip"));
  c->setCheckable(true);
  c->setCursor(Qt::PointingHandCursor);
  return c;
}

QLabel *rowLabel(const QString &text, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  // A common minimum width lets the chips of different rows start at the same x while the labels
  // are short.
  l->setMinimumWidth(64);
  return l;
}

} // namespace

TtsPanel::TtsPanel(ProviderContainer &providers, TtsPanelArgs args, QWidget *parent)
    : QWidget(parent), providers_(providers), args_(std::move(args)), autoScroll_(args_.autoScroll) {
  setObjectName(QStringLiteral("ttsPanel"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 12);
  column->setSpacing(6);

  column->addWidget(panelTitleLabel(parvel::tr(QStringLiteral("읽어주기 (TTS)")), this));
  // The click handlers keep this guarded pointer, so a click after the controller is gone does
  // nothing.
  QPointer<TtsController> ctl(&providers_.read(ttsControllerProvider));
  addTransport(column, ctl);
  addVoiceRows(column, ctl);
  addSleepRow(column);
  addAutoScrollRows(column);
  // Must stay last: it runs refresh, which dereferences the button and row pointers, and those
  // have no value until the add methods have set them.
  followState();
}

void TtsPanel::addTransport(QVBoxLayout *column, QPointer<TtsController> ctl) {
  auto *transport = new QHBoxLayout;
  transport->addStretch(1);
  prev_ = transportButton(parvel::tr(QStringLiteral("이전 문장")), this);
  play_ = transportButton(parvel::tr(QStringLiteral("재생")), this);
  play_->setObjectName(QStringLiteral("playButton"));
  play_->setFixedSize(56, 56);
  stop_ = transportButton(parvel::tr(QStringLiteral("정지")), this);
  next_ = transportButton(parvel::tr(QStringLiteral("다음 문장")), this);
  for (QToolButton *b : {prev_, play_, stop_, next_})
    transport->addWidget(b);
  transport->addStretch(1);
  column->addLayout(transport);

  connect(prev_, &QToolButton::clicked, this, [ctl] {
    if (ctl)
      spawn(ctl->skip(-1));
  });
  connect(next_, &QToolButton::clicked, this, [ctl] {
    if (ctl)
      spawn(ctl->skip(1));
  });
  connect(stop_, &QToolButton::clicked, this, [ctl] {
    if (ctl)
      spawn(ctl->stop());
  });
  // One button with three meanings, chosen from the controller's state at the moment of the click
  // and not from the icon shown. Out of the stopped state the panel does not call the controller;
  // starting is left to onStart, and without that callback the click has no effect.
  connect(play_, &QToolButton::clicked, this, [this, ctl] {
    if (!ctl)
      return;
    switch (ctl->state().status) {
    case TtsStatus::playing:
      spawn(ctl->pause());
      break;
    case TtsStatus::paused:
      ctl->resume();
      break;
    case TtsStatus::stopped:
      if (args_.onStart)
        args_.onStart();
      break;
    }
  });
}

// Speed, pitch and the Chinese voice.
void TtsPanel::addVoiceRows(QVBoxLayout *column, QPointer<TtsController> ctl) {
  rate_ = new SettingsSliderRow(
      parvel::tr(QStringLiteral("배속")), SliderSpec{0.5, 3.0, 25},
      [](double v) { return QStringLiteral("x") + QString::number(v, 'f', 1); },
      [ctl](double v) {
        if (ctl)
          ctl->setRate(v);
      },
      this);
  column->addWidget(rate_);
  pitch_ = new SettingsSliderRow(
      parvel::tr(QStringLiteral("음높이")), SliderSpec{0.5, 2.0, 15},
      [](double v) { return QString::number(v, 'f', 1); },
      [ctl](double v) {
        if (ctl)
          ctl->setPitch(v);
      },
      this);
  column->addWidget(pitch_);

  QWidget *zhChips = addChipRow(column, parvel::tr(QStringLiteral("중국어")), QStringLiteral("zhChips"));
  auto *zhFlow = new FlowLayout(zhChips);
  const std::pair<const char16_t *, const char *> zh[] = {{u"간체", "zh-CN"}, {u"번체", "zh-TW"}};
  for (const auto &[label, locale] : zh) {
    QPushButton *c = chip(parvel::tr(QString::fromUtf16(label)), this);
    // The key by which refresh finds the chip to check: it is compared with the zhLocale of the
    // speech state, so both must use the same spelling.
    c->setProperty("zhLocale", QString::fromLatin1(locale));
    const QString value = QString::fromLatin1(locale);
    connect(c, &QPushButton::clicked, this, [this, ctl, value] {
      if (ctl)
        ctl->setZhLocale(value);
      // A click toggles a checkable button by itself, so a click on the chip already chosen would
      // uncheck it. Drawing the row again puts the check back.
      refresh();
    });
    zhFlow->addWidget(c);
    zhChips_.append(c);
  }
}

// refresh reads this row by position: "none" first, then the minutes in array order, then the
// chapter end last. Chips must be appended in that order.
void TtsPanel::addSleepRow(QVBoxLayout *column) {
  QWidget *sleepChips = addChipRow(column, parvel::tr(QStringLiteral("슬립")), QStringLiteral("sleepChips"));
  auto *sleepFlow = new FlowLayout(sleepChips);
  QPushButton *none = chip(parvel::tr(QStringLiteral("없음")), this);
  connect(none, &QPushButton::clicked, this, [this] { chooseSleep(std::nullopt); });
  sleepChips_.append(none);
  for (int m : kSleepChoices) {
    QPushButton *c = chip(trf(QStringLiteral("{m}분"), {{QStringLiteral("m"), QString::number(m)}}), this);
    connect(c, &QPushButton::clicked, this, [this, m] { chooseSleep(m); });
    sleepChips_.append(c);
  }
  QPushButton *chapter = chip(parvel::tr(QStringLiteral("챕터 끝")), this);
  connect(chapter, &QPushButton::clicked, this, &TtsPanel::chooseChapterEnd);
  sleepChips_.append(chapter);
  for (QPushButton *c : sleepChips_)
    sleepFlow->addWidget(c);
}

// A labelled row of chips; the chips go into the widget it answers.
QWidget *TtsPanel::addChipRow(QVBoxLayout *column, const QString &label, const QString &name) {
  auto *row = new QHBoxLayout;
  row->setContentsMargins(16, 2, 16, 2);
  // Top alignment keeps the label beside the first line of chips when they take several lines.
  row->addWidget(rowLabel(label, this), 0, Qt::AlignTop);
  auto *chips = new QWidget(this);
  chips->setObjectName(name);
  row->addWidget(chips, 1);
  column->addLayout(row);
  return chips;
}

// Constant-speed auto scrolling: its switch and its speed.
void TtsPanel::addAutoScrollRows(QVBoxLayout *column) {
  auto *line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  column->addWidget(line);

  auto *autoRow = new QHBoxLayout;
  autoRow->setContentsMargins(16, 4, 16, 4);
  auto *texts = new QVBoxLayout;
  texts->addWidget(new QLabel(parvel::tr(QStringLiteral("정속 자동 스크롤")), this));
  auto *sub =
      new QLabel(parvel::tr(QStringLiteral("분당 글자 수 기준 — 글자 크기를 바꿔도 체감 속도 유지")), this);
  sub->setProperty("role", QStringLiteral("readerFaded"));
  sub->setWordWrap(true);
  texts->addWidget(sub);
  autoRow->addLayout(texts, 1);
  auto_ = new QCheckBox(this);
  auto_->setObjectName(QStringLiteral("autoScrollSwitch"));
  // toggled also fires on a setChecked that changes the value, so refresh blocks this signal and
  // the callback hears only of changes made outside refresh.
  connect(auto_, &QCheckBox::toggled, this, [this](bool on) {
    autoScroll_ = on;
    if (args_.onAutoScrollChanged)
      args_.onAutoScrollChanged(on);
  });
  autoRow->addWidget(auto_);
  column->addLayout(autoRow);

  cpm_ = new SettingsSliderRow(
      parvel::tr(QStringLiteral("속도(CPM)")), SliderSpec{200, 20000, 99}, nullptr,
      [this](double v) {
        // The slider works in doubles while the setting is a whole number: 1999.6 is stored as
        // 2000.
        const qint64 cpm = std::lround(v);
        providers_.read(readerSettingsProvider).update([cpm](const ReaderSettings &s) {
          return s.copyWith({.autoScrollCpm = cpm});
        });
      },
      this);
  column->addWidget(cpm_);
}

// The panel shows the reader settings and the speech state as they change.
void TtsPanel::followState() {
  // The listeners hold a guarded pointer instead of this, so a notification that comes after the
  // panel is destroyed is ignored.
  QPointer<TtsPanel> self(this);
  settings_ = providers_.listen(readerSettingsProvider, [self](ReaderSettingsNotifier &) {
    if (self)
      self->refresh();
  });
  speech_ = providers_.listen(ttsControllerProvider, [self](TtsController &) {
    if (self)
      self->refresh();
  });
  // Fills the panel once from the current state, without waiting for a first change.
  refresh();
}

// An empty value means no time limit. A time limit and the chapter end exclude each other here, so
// the chapter flag is cleared before the row is drawn again.
void TtsPanel::chooseSleep(std::optional<int> minutes) {
  sleepMinutes_ = minutes;
  untilChapterEnd_ = false;
  providers_.read(ttsControllerProvider).setSleepMinutes(minutes);
  refresh();
}

// The counterpart of chooseSleep: it clears the remembered minutes, so going back to a time needs
// a new choice. The end offset is asked for at the click and not kept from construction, so it
// fits the position the callback knows then.
void TtsPanel::chooseChapterEnd() {
  untilChapterEnd_ = true;
  sleepMinutes_.reset();
  if (args_.chapterEndOffset)
    providers_.read(ttsControllerProvider).setStopAtOffset(args_.chapterEndOffset());
  refresh();
}

// Draws everything from fresh copies of both states. It can run at any time after construction and
// any number of times; it writes to the widgets only, and blocks the signals of those chips and
// the switch while it sets them.
void TtsPanel::refresh() {
  const ReaderSettings settings = providers_.read(readerSettingsProvider).state();
  const TtsPlayback state = providers_.read(ttsControllerProvider).state();
  const ReaderThemeColors colors = settings.colors();
  const bool stopped = state.status == TtsStatus::stopped;
  // Play is left out, since it is the way out of the stopped state.
  for (QToolButton *b : {prev_, stop_, next_})
    b->setEnabled(!stopped);
  const bool playing = state.status == TtsStatus::playing;
  const QColor fg = QColor::fromRgba(colors.foreground);
  prev_->setIcon(icon(Icon::skipPrevious, fg));
  stop_->setIcon(icon(Icon::stop, fg));
  next_->setIcon(icon(Icon::skipNext, fg));
  // Paused and stopped both show the play arrow; only playing shows pause.
  play_->setIcon(icon(playing ? Icon::pause : Icon::playArrow, Qt::white));
  play_->setIconSize(QSize(32, 32));
  play_->setToolTip(parvel::tr(playing ? QStringLiteral("일시정지") : QStringLiteral("재생")));
  // The radius of 28 is half the button's fixed 56, which makes it a circle. The selector relies
  // on the object name given in addTransport.
  play_->setStyleSheet(QStringLiteral("QToolButton#playButton { background: %1; color: white;"
                                      " border-radius: 28px; font-size: 20px; }")
                           .arg(QColor::fromRgba(colors.accent).name()));
  rate_->display(state.rate, colors);
  pitch_->display(state.pitch, colors);
  cpm_->display(double(settings.autoScrollCpm), colors);
  for (QPushButton *c : zhChips_) {
    const QSignalBlocker block(c);
    c->setChecked(c->property("zhLocale").toString() == state.zhLocale);
  }
  for (int i = 0; i < sleepChips_.size(); ++i) {
    // With 30 minutes chosen, chip 2 matches entry 1 and is checked; chip 0 is not, as a value is
    // set, and the last chip follows the flag alone. With the flag set, all chips before the last
    // stay unchecked.
    bool selected = false;
    if (i == sleepChips_.size() - 1)
      selected = untilChapterEnd_;
    else if (!untilChapterEnd_)
      selected = i == 0 ? !sleepMinutes_ : sleepMinutes_ == kSleepChoices[i - 1];
    const QSignalBlocker block(sleepChips_[i]);
    sleepChips_[i]->setChecked(selected);
  }
  {
    // Without the block, a panel opened with auto scroll on would report that change to the reader
    // during its own first refresh.
    const QSignalBlocker block(auto_);
    auto_->setChecked(autoScroll_);
  }
  auto_->setStyleSheet(settingsControlStyle(colors));
}

} // namespace parvel
