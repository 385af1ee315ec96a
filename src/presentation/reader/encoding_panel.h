#pragma once

#include "application/providers/provider_container.h"
#include "core/text/text_open.h"
#include "domain/models/book.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace parvel {

// The detector's candidates in its order, then each of the supported ids it
// did not list: "utf-8", "cp949", "gbk", "big5", "utf-16le", "utf-16be", "latin1".
QStringList encodingChoices(const EncodingDetection &detection);

// One row of the encoding panel: the encoding's name (bold with a check mark
// when it is the one in use) over a two-line preview. A tap closes the sheet.
class EncodingRow : public QWidget {
  Q_OBJECT
public:
  EncodingRow(const QString &id, const QString &preview, bool current, QWidget *parent = nullptr);
  const QString &id() const { return id_; }
  QString title() const;
  // The preview as shown, cut to two lines with an ellipsis.
  QString shownPreview() const;
  QString fullPreview() const { return preview_; }
  bool isCurrent() const { return current_; }

signals:
  void tapped(const QString &id);

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void elidePreview();

  QString id_;
  QString preview_;
  bool current_;
  QLabel *title_;
  QLabel *previewLabel_;
};

// Lets the user pick a plain-text book's encoding from previews of the file's
// head decoded with each candidate. Shown through showReaderSheet with a
// QString result: the chosen id, or none when dismissed.
class EncodingPanel : public QWidget {
  Q_OBJECT
public:
  // Reads a file's first bytes (at most 65,536) in the background.
  using HeadReader = std::function<QCoro::Task<QByteArray>(QString path)>;

  // Without a head reader, the file is read as textRereadsProvider reads it.
  EncodingPanel(ProviderContainer &providers, Book book, const OpenedText &opened, HeadReader readHead = {},
                QWidget *parent = nullptr);

  const QStringList &choices() const { return choices_; }
  QList<EncodingRow *> rows() const;
  bool headLoaded() const { return loaded_; }
  QSize sizeHint() const override;

private:
  QCoro::Task<> load(HeadReader readHead);
  void showRows(const QByteArray &head);

  Book book_;
  QStringList choices_;
  QVBoxLayout *body_;
  QWidget *spinner_;
  bool loaded_ = false;
};

} // namespace parvel
