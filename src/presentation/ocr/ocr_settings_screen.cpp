/*
 * Edits the keys of the cloud OCR providers and can test the chosen one. The constructor builds
 * the form behind a spinner and starts load(), which fills the fields and raises the form. The
 * provider choice decides which group of fields is visible, but save() writes the fields of every
 * group. verify() runs save() first and then has the settings checked. busy_, saving_ and loading_
 * together keep a press from starting a second job, and results appear as snack bar messages.
 */
#include "presentation/ocr/ocr_settings_screen.h"

#include "application/async/spawn.h"
#include "application/ocr/ocr_providers.h"
#include "application/ocr/ocr_settings.h"
#include "core/i18n/tr.h"
#include "core/util/text_util.h"
#include "presentation/account/account_widgets.h"
#include "presentation/ui/icons.h"
#include "presentation/ui/snack_bar.h"
#include "presentation/ui/spinner.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace parvel {

namespace {

QLabel *helpText(const QString &text) {
  auto *label = new QLabel(text);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setProperty("role", QStringLiteral("muted"));
  QFont f = label->font();
  f.setPointSizeF(f.pointSizeF() * 0.9);
  label->setFont(f);
  return label;
}

// A secret field: hidden behind "•", no prediction, no smart punctuation.
QLineEdit *secretField(QVBoxLayout *box, const QString &name, const QString &label) {
  QLineEdit *field = addPasswordField(box, name, label);
  field->setAttribute(Qt::WA_InputMethodEnabled, false);
  return field;
}

} // namespace

OcrSettingsScreen::OcrSettingsScreen(ProviderContainer &container, OcrProviderOptions options,
                                     QWidget *parent)
    : Page(parent), secrets_(container.read(ocrSecretStoreProvider)), options_(std::move(options)) {
  setObjectName(QStringLiteral("ocrSettingsScreen"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  addAppBar(this, outer, parvel::tr(QStringLiteral("OCR 설정")));

  body_ = new QStackedWidget;
  outer->addWidget(body_, 1);
  auto *waiting = new QWidget;
  auto *waitBox = new QVBoxLayout(waiting);
  auto *spinner = new Spinner(waiting);
  spinner->setObjectName(QStringLiteral("loadingSpinner"));
  waitBox->addWidget(spinner, 0, Qt::AlignCenter);
  // Index 0, the view shown until load() switches to index 1, the form added below.
  body_->addWidget(waiting);

  auto *content = new QWidget;
  auto *contentBox = new QVBoxLayout(content);
  contentBox->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout *list = addCentredColumn(contentBox, 560, false);
  list->setSpacing(10);
  body_->addWidget(content);

  auto *intro = new QLabel(parvel::tr(QStringLiteral("공급자 콘솔에서 발급한 키를 입력하세요. 키는 이 기기의 "
                                                     "보안 저장소에만 보관되며 서버로 전송되지 않습니다.")));
  intro->setObjectName(QStringLiteral("intro"));
  intro->setWordWrap(true);
  list->addWidget(intro);

  auto *providerLabel = new QLabel(parvel::tr(QStringLiteral("사용할 공급자")));
  providerLabel->setProperty("role", QStringLiteral("muted"));
  provider_ = new QComboBox;
  provider_->setObjectName(QStringLiteral("providerChoice"));
  // The item data, not the label, is the value that is saved and that setChoice() compares, so a
  // label can be translated but a data string must match there.
  provider_->addItem(parvel::tr(QStringLiteral("Naver Clova OCR (한국어 권장)")), QStringLiteral("clova"));
  provider_->addItem(QStringLiteral("Google Cloud Vision"), QStringLiteral("google"));
  provider_->addItem(QStringLiteral("Azure AI Vision"), QStringLiteral("azure"));
  provider_->setMinimumHeight(36);
  providerLabel->setBuddy(provider_);
  list->addWidget(providerLabel);
  list->addWidget(provider_);
  // activated fires on the user's choice only, so the setCurrentIndex() inside setChoice() does
  // not call back.
  connect(provider_, &QComboBox::activated, this,
          [this](int index) { setChoice(provider_->itemData(index).toString()); });

  // The caller keeps the widget to show or hide a provider's fields as one; the box is where they
  // are added.
  auto group = [&](const char *name) {
    auto *w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    auto *box = new QVBoxLayout(w);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(6);
    list->addWidget(w);
    return std::pair{w, box};
  };
  {
    auto [w, box] = group("clovaGroup");
    clovaGroup_ = w;
    invokeUrl_ = addField(box, QStringLiteral("clovaInvokeUrl"), QStringLiteral("APIGW Invoke URL"),
                          QStringLiteral("https://xxxx.apigw.ntruss.com/custom/v1/00000/xxxxxxxx/general"));
    clovaSecret_ = secretField(box, QStringLiteral("clovaSecret"), QStringLiteral("X-OCR-SECRET"));
    box->addWidget(helpText(parvel::tr(QStringLiteral(
        "네이버클라우드 콘솔 → CLOVA OCR → 도메인 생성(General) → APIGW 연동 후 Invoke URL·Secret 확인"))));
  }
  {
    auto [w, box] = group("googleGroup");
    googleGroup_ = w;
    googleKey_ = secretField(box, QStringLiteral("googleApiKey"), QStringLiteral("API Key"));
    box->addWidget(helpText(parvel::tr(QStringLiteral(
        "Google Cloud 콘솔 → Vision API 사용 설정 → 사용자 인증 정보에서 API 키 발급(키 제한 권장)"))));
  }
  {
    auto [w, box] = group("azureGroup");
    azureGroup_ = w;
    azureEndpoint_ =
        addField(box, QStringLiteral("azureEndpoint"), QStringLiteral("Endpoint"),
                 parvel::tr(QStringLiteral("https://<리소스 이름>.cognitiveservices.azure.com")));
    azureKey_ = secretField(box, QStringLiteral("azureKey"), QStringLiteral("Key"));
    box->addWidget(helpText(
        parvel::tr(QStringLiteral("Azure Portal → Computer Vision 리소스 생성 → 키 및 엔드포인트"))));
  }

  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  saveButton_ = button(QStringLiteral("saveButton"), parvel::tr(QStringLiteral("저장")), "filled");
  saveButton_->setIcon(icon(Icon::saveAlt));
  verifyButton_ =
      button(QStringLiteral("verifyButton"), parvel::tr(QStringLiteral("저장 후 키 검증 (1장 호출)")));
  verifySpinner_ = new Spinner(verifyButton_, 16);
  verifySpinner_->setObjectName(QStringLiteral("verifySpinner"));
  verifySpinner_->hide();
  // The layout sits on the button itself, so the spinner appears at its left edge and the caption
  // stays.
  auto *verifyRow = new QHBoxLayout(verifyButton_);
  verifyRow->setContentsMargins(12, 0, 0, 0);
  verifyRow->addWidget(verifySpinner_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  verifyRow->addStretch();
  buttons->addWidget(saveButton_);
  buttons->addWidget(verifyButton_);
  buttons->addStretch();
  list->addSpacing(6);
  list->addLayout(buttons);
  list->addStretch();

  connect(saveButton_, &QPushButton::clicked, this, [this] {
    // saving_ is tested here because refreshButtons() leaves it out: the buttons stay enabled
    // during a plain save, and a press is then ignored.
    if (!busy_ && !saving_ && !loading_)
      spawn(save());
  });
  connect(verifyButton_, &QPushButton::clicked, this, [this] {
    if (!busy_ && !saving_ && !loading_)
      spawn(verify());
  });

  // Needs the groups built above. load() comes last, as a QCoro task starts at once and may reach
  // the fields.
  setChoice(choice_);
  refreshButtons();
  spawn(load());
}

// For example "azure" selects row 2 and shows only azureGroup_. A value that is not in the box
// leaves its row alone and hides all the groups.
void OcrSettingsScreen::setChoice(const QString &choice) {
  choice_ = choice;
  const int index = provider_->findData(choice);
  if (index >= 0 && provider_->currentIndex() != index)
    provider_->setCurrentIndex(index);
  clovaGroup_->setVisible(choice == u"clova");
  googleGroup_->setVisible(choice == u"google");
  azureGroup_->setVisible(choice == u"azure");
}

void OcrSettingsScreen::refreshButtons() {
  const bool enabled = !busy_ && !loading_;
  saveButton_->setEnabled(enabled);
  verifyButton_->setEnabled(enabled);
}

void OcrSettingsScreen::setBusy(bool busy) {
  busy_ = busy;
  verifySpinner_->setVisible(busy);
  refreshButtons();
}

QCoro::Task<> OcrSettingsScreen::load() {
  QPointer<OcrSettingsScreen> self(this);
  // The temporary OcrSettings stays alive until the awaited read ends, as temporaries last for the
  // whole expression.
  const OcrSettingsRead read = co_await OcrSettings(secrets_).read();
  if (!self)
    co_return;
  const QString &problem = read.problem;
  invokeUrl_->setText(read.values.clovaInvokeUrl);
  clovaSecret_->setText(read.values.clovaSecret);
  googleKey_->setText(read.values.googleApiKey);
  azureEndpoint_->setText(read.values.azureEndpoint);
  azureKey_->setText(read.values.azureKey);
  setChoice(read.values.provider);
  // Cleared before refreshButtons(), which would otherwise keep both buttons disabled. The form is
  // raised even when the read reported a problem, so keys can still be entered.
  loading_ = false;
  body_->setCurrentIndex(1);
  refreshButtons();
  if (!problem.isEmpty())
    showSnackBar(
        this, trf(QStringLiteral("OCR 설정을 읽지 못했습니다: {err}"), {{QStringLiteral("err"), problem}}));
}

// Returns true only when the write reports no problem. The fields are read before the wait, so
// typing during the write does not change what is stored, and trimming leaves the fields
// themselves as typed.
QCoro::Task<bool> OcrSettingsScreen::save() {
  QPointer<OcrSettingsScreen> self(this);
  // Found before the wait, so a failed write can be told even after the screen has gone.
  QPointer<SnackBarHost> messenger = SnackBarHost::of(this);
  OcrSettingsValues values;
  values.provider = choice_;
  values.clovaInvokeUrl = text::trim(invokeUrl_->text());
  values.clovaSecret = text::trim(clovaSecret_->text());
  values.googleApiKey = text::trim(googleKey_->text());
  values.azureEndpoint = text::trim(azureEndpoint_->text());
  values.azureKey = text::trim(azureKey_->text());
  saving_ = true;
  const QString problem = co_await OcrSettings(secrets_).write(values);
  if (self)
    saving_ = false;
  if (!problem.isEmpty()) {
    // Never a silent success: the keys did not reach the storage.
    if (messenger)
      messenger->showMessage(
          trf(QStringLiteral("OCR 설정을 저장하지 못했습니다: {err}"), {{QStringLiteral("err"), problem}}));
    co_return false;
  }
  // Success is told only while the screen is shown, unlike a failure.
  if (isShown(self))
    SnackBarHost::of(self)->showMessage(parvel::tr(QStringLiteral("OCR 설정을 저장했습니다")));
  co_return true;
}

// check() is not given the field values, so the save has to come first. The options are copied and
// the messenger is taken before the waits, so the verdict can be told without using the screen.
QCoro::Task<> OcrSettingsScreen::verify() {
  QPointer<OcrSettingsScreen> self(this);
  QPointer<SnackBarHost> messenger = SnackBarHost::of(this);
  const OcrSettings settings(secrets_);
  const OcrProviderOptions options = options_;
  setBusy(true);
  // Every way out after setBusy(true) must call this, or the buttons stay disabled; it does
  // nothing once the screen is gone.
  auto done = [&] {
    if (isShown(self))
      self->setBusy(false);
  };
  const bool saved = co_await save();
  // No message is needed here: save() has already told of a failed write.
  if (!isShown(self) || !saved) {
    done();
    co_return;
  }
  auto tell = [&](const QString &text) {
    if (messenger)
      messenger->showMessage(text);
  };
  // The code after this wait needs no test of self, since tell and done each check their own
  // pointer.
  const OcrSettingsCheck checked = co_await settings.check(options);
  switch (checked.outcome) {
  case OcrSettingsCheck::Outcome::incomplete:
    tell(parvel::tr(QStringLiteral("선택한 공급자의 키 입력이 비어 있습니다")));
    break;
  // The text holds the provider's name here and the error in the failed case below.
  case OcrSettingsCheck::Outcome::answered:
    tell(trf(QStringLiteral("{provider} 키 확인 완료 — 호출 성공"),
             {{QStringLiteral("provider"), checked.text}}));
    break;
  case OcrSettingsCheck::Outcome::failed:
    tell(trf(QStringLiteral("키 검증 실패: {err}"), {{QStringLiteral("err"), checked.text}}));
    break;
  }
  done();
}

} // namespace parvel
