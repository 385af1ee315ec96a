/*
 * Shows the selected text with a dictionary card and, when highlighting is enabled, colour
 * swatches, a memo field and buttons to save, cancel or delete. The constructor lays out the fixed
 * parts, watches the reader theme and then starts runDict() or settles the card at once.
 * rebuildCard() draws the card from the lookup state and theme_, so both runDict() and
 * applyTheme() end by calling it. Save and delete meet in answer(), which stores the result first
 * and closes the sheet only if storing did not throw.
 */
#include "presentation/reader/highlight_editor_panel.h"

#include "application/async/spawn.h"
#include "application/providers/app_providers.h"
#include "application/reader/contents_logic.h"
#include "application/reader/dict_card.h"
#include "application/settings/reader_settings_notifier.h"
#include "core/i18n/tr.h"
#include "core/util/app_log.h"
#include "core/util/errors.h"
#include "core/util/text_util.h"
#include "presentation/reader/reader_sheet.h"
#include "presentation/ui/bottom_sheet.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/ui/spinner.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {

namespace {

// Gives #AARRGGBB, the order in which Qt style sheets read eight digits; web CSS puts the alpha
// last.
QString css(QRgb c) {
  return QColor::fromRgba(c).name(QColor::HexArgb);
}

// Replaces the alpha byte, whatever it was. The opacity must lie between 0 and 1 to fit the byte:
// 0.08 gives 20.4, rounded to 20, or 0x14.
QRgb withAlpha(QRgb c, double opacity) {
  return (c & 0x00FFFFFFu) | (quint32(std::lround(opacity * 255)) << 24);
}

QLabel *plainLabel(const QString &text, QWidget *parent) {
  auto *l = new QLabel(parent);
  // Dictionary and book text is shown as it stands, never read as markup.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  l->setText(text);
  return l;
}

void styleLabel(QLabel *l, int pixels, QRgb color, QFont::Weight weight = QFont::Normal,
                bool italic = false) {
  QFont f = l->font();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  f.setItalic(italic);
  l->setFont(f);
  // The transparent background lets the tint of the dictionary card show behind its labels.
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
}

// At most three lines, the last cut with an ellipsis.
class PreviewLabel : public QLabel {
public:
  // full_ keeps the uncut text, because resizeEvent() replaces the label's own text with the
  // shortened one.
  PreviewLabel(QString full, QWidget *parent) : QLabel(parent), full_(std::move(full)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(full_);
  }
  const QString &fullText() const { return full_; }

protected:
  void resizeEvent(QResizeEvent *event) override {
    QLabel::resizeEvent(event);
    const int width = contentsRect().width();
    if (width <= 0)
      return;
    QTextLayout layout(full_, font());
    QTextOption option;
    // Breaks inside a word when it is wider than the line, so the line count also holds for long
    // runs without spaces.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      lines.append(line);
    }
    layout.endLayout();
    QString shown = full_;
    if (lines.size() > 3) {
      // The first two lines stay as they are, and everything from the third line's start is cut to
      // one width. If the lines start at 0, 20, 41 and 60, the text from 41 on is elided.
      const int third = lines[2].textStart();
      shown = full_.left(third) + fontMetrics().elidedText(full_.mid(third), Qt::ElideRight, width);
    }
    // setText() can ask for a new layout and so bring another resize; skipping equal text lets
    // that settle.
    if (shown != text())
      setText(shown);
  }

private:
  QString full_;
};

} // namespace

// One round swatch of a highlight colour.
class HighlightSwatch : public QAbstractButton {
public:
  // index must be 0 to 3, as paintEvent() uses it on the four palette entries without a check.
  HighlightSwatch(int index, QWidget *parent) : QAbstractButton(parent), index_(index) {
    setObjectName(QStringLiteral("highlightSwatch%1").arg(index));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    setAccessibleName(highlightColorName(index));
  }
  void setColors(QRgb accent, QRgb foreground) {
    accent_ = accent;
    foreground_ = foreground;
    update();
  }
  int index() const { return index_; }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves a circle of 34 pixels in the 40-pixel button. The 3-pixel ring is centred
    // on its edge and reaches 1.5 pixels outwards, so it is not clipped.
    const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
    p.setPen(Qt::NoPen);
    // The palette entries have an alpha of 0x59; the swatch replaces it with 0.9 so that the
    // colour is strong enough to tell apart.
    p.setBrush(QColor::fromRgba(withAlpha(kHighlightPalette[index_], 0.9)));
    p.drawEllipse(r);
    if (isChecked()) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(QColor::fromRgba(accent_), 3));
      p.drawEllipse(r);
      paintIcon(p, r.adjusted(8, 8, -8, -8), Icon::check, QColor::fromRgba(foreground_));
    }
  }

private:
  static constexpr QRgb kHighlightPalette[4] = {0x59FFEB3B, 0x594CAF50, 0x5942A5F5, 0x59EC407A};
  int index_;
  QRgb accent_ = 0xFF5C6BC0;
  QRgb foreground_ = 0xFF000000;
};

namespace {

// As tall as its content at its width, up to the part of the window the
// editor may give it.
class FitScrollArea : public QScrollArea {
public:
  using QScrollArea::QScrollArea;
  // Returns the greatest height in pixels. Left unset, the content's own height is the limit.
  std::function<int()> cap;
  // Measures the content at the viewport's width once visible. Before that it takes the window's
  // width less 40, the editor's two side margins of 20, and at least 200: a window 400 wide gives
  // 360.
  QSize sizeHint() const override {
    int content = 0;
    if (QWidget *w = widget()) {
      // Before its first layout the window's width is the better guess.
      const int width = isVisible() && viewport()->width() > 0 ? viewport()->width()
                        : window()                             ? std::max(window()->width() - 40, 200)
                                                               : 400;
      content = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    }
    // Even a small or negative cap leaves 80 pixels. With a cap of 300, content of 150 gives a
    // hint of 152 and content of 500 gives 300.
    const int limit = cap ? std::max(cap(), 80) : content;
    return {QScrollArea::sizeHint().width(), std::min(content + 2, limit)};
  }
  // Lets the layout squeeze this part down to 80 pixels, where it scrolls, before the rows below
  // it have to give way.
  QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), 80)}; }

protected:
  void resizeEvent(QResizeEvent *event) override {
    QScrollArea::resizeEvent(event);
    // Wrapped lines take another height at another width: the sheet, which
    // places itself on its window's layout request, measures again.
    if (event->oldSize().width() != event->size().width()) {
      updateGeometry();
      // Posted and not sent, so the window measures after this resize is over. A change of height
      // alone does not rewrap the text and asks for nothing.
      if (QWidget *w = window(); w && w != this)
        QCoreApplication::postEvent(w, new QEvent(QEvent::LayoutRequest));
    }
  }
};

} // namespace

// args_.highlightEnabled decides which controls exist. Without it there are no swatches and no
// memo field, so later code checks memo_ before using it.
HighlightEditorPanel::HighlightEditorPanel(ProviderContainer &providers, HighlightEditorArgs args,
                                           QWidget *parent)
    : QWidget(parent), providers_(providers), args_(std::move(args)) {
  setObjectName(QStringLiteral("highlightEditorPanel"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(10);

  const QString heading = !args_.highlightEnabled ? QStringLiteral("사전")
                          : args_.isNew           ? QStringLiteral("하이라이트 추가")
                                                  : QStringLiteral("하이라이트 편집");
  auto *title = plainLabel(parvel::tr(heading), this);
  title->setObjectName(QStringLiteral("highlightEditorTitle"));
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  column->addWidget(title);

  auto *scroll = new FitScrollArea(this);
  scroll->setObjectName(QStringLiteral("highlightEditorScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *body = new QWidget(scroll);
  auto *bodyColumn = new QVBoxLayout(body);
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(10);
  auto *preview = new PreviewLabel(u'"' + args_.preview + u'"', body);
  preview->setObjectName(QStringLiteral("highlightEditorPreview"));
  preview->setProperty("role", QStringLiteral("readerFaded"));
  bodyColumn->addWidget(preview);
  // The card has a layout of its own between the preview and the stretch, so rebuildCard() can
  // swap it without disturbing the order.
  cardColumn_ = new QVBoxLayout;
  cardColumn_->setContentsMargins(0, 0, 0, 0);
  bodyColumn->addLayout(cardColumn_);
  bodyColumn->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll);

  if (args_.highlightEnabled) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    // One swatch per palette entry; i is both the palette index and the value handed to pick().
    for (int i = 0; i < 4; ++i) {
      auto *s = new HighlightSwatch(i, this);
      connect(s, &QAbstractButton::clicked, this, [this, i] { pick(i); });
      swatches_.append(s);
      row->addWidget(s);
    }
    row->addStretch(1);
    column->addLayout(row);
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QStringLiteral("highlightMemo"));
    memo_->setPlaceholderText(parvel::tr(QStringLiteral("메모 (선택)")));
    memo_->setPlainText(args_.memo.value_or(QString()));
    // Tab moves on to the buttons instead of typing a tab into the memo.
    memo_->setTabChangesFocus(true);
    const int line = memo_->fontMetrics().lineSpacing();
    // Between one and two lines high: with a line spacing of 18 that is 34 to 52 pixels. The
    // scroll area's cap reserves the greater height.
    memo_->setMinimumHeight(line + 16);
    memo_->setMaximumHeight(2 * line + 16);
    column->addWidget(memo_);
  }

  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  if (args_.highlightEnabled) {
    // A highlight that is still being added has nothing to delete.
    if (!args_.isNew) {
      auto *del = new QPushButton(parvel::tr(QStringLiteral("삭제")), this);
      del->setObjectName(QStringLiteral("highlightDelete"));
      del->setIcon(icon(Icon::deleteOutline, QColor(0xD3, 0x2F, 0x2F)));
      connect(del, &QPushButton::clicked, this, [this] { answer(true); });
      buttons->addWidget(del);
    }
    buttons->addStretch(1);
    auto *cancel = new QPushButton(parvel::tr(QStringLiteral("취소")), this);
    cancel->setObjectName(QStringLiteral("highlightCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { dismissSheet(this); });
    buttons->addWidget(cancel);
    auto *save = new QPushButton(parvel::tr(QStringLiteral("저장")), this);
    save->setObjectName(QStringLiteral("highlightSave"));
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, [this] { answer(false); });
    buttons->addWidget(save);
  } else {
    buttons->addStretch(1);
    auto *close = new QPushButton(parvel::tr(QStringLiteral("닫기")), this);
    close->setObjectName(QStringLiteral("highlightClose"));
    connect(close, &QPushButton::clicked, this, [this] { dismissSheet(this); });
    buttons->addWidget(close);
  }
  column->addLayout(buttons);

  QPointer<HighlightEditorPanel> self(this);
  // Set up once the swatches and the card's layout exist, since applyTheme() touches both. The
  // callback holds a weak pointer, so a change that arrives after the panel is gone does nothing.
  settings_ = providers_.watch(readerSettingsProvider, [self](ReaderSettingsNotifier &n) {
    if (self)
      self->applyTheme(n.state().theme);
  });
  // The whole editor stays within three quarters of the window: the scroll
  // part gets what the heading, the editing rows and the buttons leave.
  QPointer<QWidget> titleLabel(title);
  scroll->cap = [self, titleLabel] {
    if (!self || !self->window())
      return 400;
    // 32 covers the column's top and bottom margins and 3 * 10 its gaps. With a title of 24,
    // dictionary mode reserves 154 in total, so a window 800 high leaves 600 - 154 = 446 for the
    // scroll part.
    int reserved = 32 + 24 + 3 * 10 + (titleLabel ? titleLabel->sizeHint().height() : 24) + 44;
    if (self->memo_)
      reserved += 40 + 10 + self->memo_->maximumHeight();
    return int(self->window()->height() * 0.75) - reserved;
  };
  // With the dictionary off or no candidates there is nothing to look up, and rebuildCard() leaves
  // the card's place empty.
  if (args_.dictionaryEnabled && !args_.candidates.isEmpty())
    spawn(runDict());
  else
    rebuildCard();
}

// Draws the card twice: with the spinner before the await and with the outcome after it. When it
// ends, either dict_ holds a result or dictMessage_ says why there is none.
QCoro::Task<> HighlightEditorPanel::runDict() {
  QPointer<HighlightEditorPanel> self(this);
  dictLoading_ = true;
  dictMessage_.reset();
  rebuildCard();
  // The service stays alive until its answer is in, even if the editor closes.
  const DictLookup looked = co_await lookUpWords(providers_, args_.candidates);
  // The editor may have closed during the lookup; members may be touched only after this check.
  if (!self)
    co_return;
  dictLoading_ = false;
  dict_ = looked.found;
  // A failed connection and an unknown word get different messages, so the user can tell whether
  // trying again may help.
  if (!looked.found)
    dictMessage_ = looked.unreachable ? parvel::tr(QStringLiteral("사전에 연결하지 못했습니다"))
                                      : parvel::tr(QStringLiteral("사전에서 찾지 못했습니다"));
  rebuildCard();
}

// Replaces the card as a whole instead of updating it. The states are tested in the order loading,
// no result, result, so a running lookup hides an earlier answer.
void HighlightEditorPanel::rebuildCard() {
  if (card_) {
    // deleteLater() waits for the event loop, so the old card is hidden at once; otherwise it
    // could show beside the new one for a moment.
    card_->hide();
    card_->deleteLater();
    card_ = nullptr;
  }
  if (!args_.dictionaryEnabled || args_.candidates.isEmpty())
    return;
  const ReaderThemeColors c = readerThemeColors(theme_);
  if (dictLoading_) {
    card_ = new QWidget(this);
    card_->setObjectName(QStringLiteral("dictionaryLoading"));
    auto *row = new QHBoxLayout(card_);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    auto *spinner = new Spinner(card_, 16);
    row->addWidget(spinner);
    // Names the first candidate, although lookUpWords() is given the whole list.
    auto *line = plainLabel(
        trf(QStringLiteral("\"{word}\" 찾는 중…"), {{QStringLiteral("word"), args_.candidates.first()}}),
        card_);
    line->setObjectName(QStringLiteral("dictionaryLoadingText"));
    styleLabel(line, 13, c.faded);
    row->addWidget(line, 1);
  } else if (!dict_) {
    // Neither a result nor a message means that no lookup has finished, so no card is drawn.
    if (!dictMessage_)
      return;
    auto *line = plainLabel(*dictMessage_, this);
    line->setObjectName(QStringLiteral("dictionaryMessage"));
    styleLabel(line, 13, c.faded);
    card_ = line;
  } else {
    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("dictionaryResult"));
    box->setStyleSheet(QStringLiteral("QFrame#dictionaryResult { background: %1; border-radius: 12px; }")
                           .arg(css(withAlpha(c.accent, 0.08))));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(14, 12, 14, 12);
    col->setSpacing(3);
    auto *word = plainLabel(dict_->word, box);
    word->setObjectName(QStringLiteral("dictionaryWord"));
    styleLabel(word, 20, c.foreground, QFont::Bold);
    col->addWidget(word);
    for (const DictSection &section : dict_->sections) {
      // A section without a heading follows the previous lines directly, with no label and no
      // extra space.
      if (!section.heading.isEmpty()) {
        col->addSpacing(4);
        auto *h = plainLabel(section.heading, box);
        h->setObjectName(QStringLiteral("dictionaryHeading"));
        styleLabel(h, 12, c.accent, QFont::Bold);
        col->addWidget(h);
      }
      for (const QString &raw : dictSectionLines(section)) {
        const DictLine line = dictLine(raw);
        QLabel *l = nullptr;
        switch (line.kind) {
        case DictLineKind::gap:
          col->addSpacing(6);
          // A gap is just spacing: l is still null here, so the shared code after the switch must
          // be skipped.
          continue;
        case DictLineKind::tagged: {
          // One label holds two text styles here, which needs rich text. The tag and the text are
          // therefore escaped, so dictionary content still cannot act as markup.
          l = new QLabel(box);
          l->setTextFormat(Qt::RichText);
          l->setWordWrap(true);
          l->setText(QStringLiteral(
                         "<span style=\"font-size:12px; font-weight:700; color:%1\">%2</span>"
                         "&nbsp;&nbsp;<span style=\"font-size:15px; font-weight:500; color:%3\">%4</span>")
                         .arg(QColor::fromRgba(c.accent).name(), line.tag.toHtmlEscaped(),
                              QColor::fromRgba(c.foreground).name(), line.text.toHtmlEscaped()));
          l->setStyleSheet(QStringLiteral("background: transparent;"));
          break;
        }
        case DictLineKind::pronunciation:
          l = plainLabel(line.text, box);
          styleLabel(l, 12, c.faded);
          break;
        case DictLineKind::sense:
          l = plainLabel(line.text, box);
          styleLabel(l, 15, c.foreground, QFont::Medium);
          break;
        case DictLineKind::other:
          l = plainLabel(line.text, box);
          styleLabel(l, 14, c.faded, QFont::Normal, true);
          break;
        }
        // Indexed by the enum's numeric value, so the names must stay in the order in which
        // DictLineKind declares its values.
        static const char *const kinds[] = {"gap", "tagged", "pronunciation", "sense", "other"};
        l->setObjectName(QStringLiteral("dictionaryLine"));
        l->setProperty("lineKind", QString::fromLatin1(kinds[int(line.kind)]));
        col->addWidget(l);
      }
    }
    col->addSpacing(6);
    // CC BY-SA asks for attribution, so this line has to stay with the dictionary text.
    auto *source = plainLabel(
        trf(QStringLiteral("출처: {source} (CC BY-SA)"), {{QStringLiteral("source"), dict_->source}}), box);
    source->setObjectName(QStringLiteral("dictionarySource"));
    styleLabel(source, 11, c.faded);
    col->addWidget(source);
    card_ = box;
  }
  cardColumn_->addWidget(card_);
  // The new card changes the height that FitScrollArea reports, and its layout has to be told. The
  // memo field does not match this search, since QPlainTextEdit is not a QScrollArea.
  if (QWidget *area = findChild<QScrollArea *>())
    area->updateGeometry();
  updateGeometry();
  // The sheet places itself again on its window's layout request.
  if (QWidget *w = window(); w && w != this)
    QCoreApplication::postEvent(w, new QEvent(QEvent::LayoutRequest));
}

// theme_ is stored first because rebuildCard() takes its colours from it. The lookup result is
// kept, so a theme change redraws the card without asking the dictionary again.
void HighlightEditorPanel::applyTheme(ReaderThemeKind kind) {
  theme_ = kind;
  const ReaderThemeColors c = readerThemeColors(kind);
  for (HighlightSwatch *s : swatches_) {
    s->setColors(c.accent, c.foreground);
    // Marks the swatch that belongs to color(), the same value answer() puts into the result.
    s->setChecked(s->index() == colorSlot(color()));
  }
  // The selectors rely on the object names set in the constructor. The delete button's red is the
  // same in all themes and matches its icon, so change the two together.
  setStyleSheet(
      QStringLiteral("QPlainTextEdit#highlightMemo { background: transparent; color: %1; "
                     "border: 1px solid %2; border-radius: 8px; padding: 4px; }\n"
                     "QPlainTextEdit#highlightMemo:focus { border: 2px solid %3; }\n"
                     "QPushButton#highlightDelete { color: #D32F2F; background: transparent; border: none; "
                     "padding: 8px 12px; }\n"
                     "QPushButton#highlightCancel, QPushButton#highlightClose { color: %3; "
                     "background: transparent; border: none; padding: 8px 16px; }\n"
                     "QPushButton#highlightSave { background: %3; color: %4; border: none; "
                     "border-radius: 18px; padding: 8px 20px; }\n")
          .arg(css(c.foreground), css(c.faded), css(c.accent), css(c.surface)));
  // The card's colours are written into the style sheets of its labels, so a new theme needs a new
  // card.
  rebuildCard();
}

// A click has already flipped the swatch's own check mark. Setting every swatch here keeps exactly
// one marked, even when the chosen colour is clicked again. Nothing is stored until answer() runs.
void HighlightEditorPanel::pick(int index) {
  picked_ = index;
  for (HighlightSwatch *s : swatches_)
    s->setChecked(s->index() == index);
}

void HighlightEditorPanel::answer(bool deleted) {
  HighlightEditResult result;
  result.color = color();
  result.deleted = deleted;
  // Deleting ignores the memo field. When saving, a memo of nothing but blanks counts as none and
  // leaves result.memo as it was created.
  if (!deleted && memo_) {
    const QString trimmed = text::trim(memo_->toPlainText());
    if (!trimmed.isEmpty())
      result.memo = trimmed;
  }
  // Storing comes before closing, because a closed sheet could no longer keep the typed memo after
  // a failure. Without a store callback the result goes straight to whoever opened the sheet.
  if (args_.store) {
    try {
      args_.store(result);
    } catch (const std::exception &e) {
      // The editor stays open with what was typed; one line says why.
      appLogf(QStringLiteral("highlight not stored: %1"), errorText(e));
      // Clears earlier messages first, so repeated failures do not queue up behind one another.
      SnackBarHost::of(this)->removeAll();
      showSnackBar(this, parvel::tr(deleted ? QStringLiteral("하이라이트를 삭제하지 못했습니다")
                                            : QStringLiteral("하이라이트를 저장하지 못했습니다")));
      return;
    }
  }
  closeSheet<HighlightEditResult>(this, result);
}

} // namespace parvel
