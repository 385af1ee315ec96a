#include "presentation/explorer/explorer_list_model.h"

#include <QAbstractItemModelTester>
#include <QListView>
#include <QPersistentModelIndex>

#include <gtest/gtest.h>

namespace parvel {
namespace {

explorer::Entry file(const QString &name, qint64 size) {
  explorer::Entry e;
  e.name = name;
  e.path = QStringLiteral("/books/") + name;
  e.size = size;
  return e;
}

QStringList titles(const ExplorerListModel &m) {
  QStringList out;
  for (int i = 0; i < m.rowCount(); ++i)
    out << m.index(i).data().toString();
  return out;
}

// What the model's consistency checker reports (it warns; it never aborts).
QStringList *modelFailures = nullptr;
void collectFailures(QtMsgType, const QMessageLogContext &, const QString &text) {
  if (modelFailures && text.contains(QStringLiteral("FAIL")))
    modelFailures->append(text);
}

// A listing's last step on the model: the rows still to come are inserted as
// the listing delivered them (so every row shown before keeps its entry while
// the view hears of the insert), then every row is put in its place in one
// layout change: the view's rows, a label read before, a persistent row (the
// current one, a hovered one) and a checked model all follow their entries.
TEST(ExplorerListModel, TheRestOfAListingIsInsertedAsDeliveredThenEveryRowPutInPlace) {
  // Delivered: c.txt, a.txt, e.txt first (shown), then d.txt, b.txt.
  const QList<explorer::Entry> delivered = {
      file(QStringLiteral("c.txt"), 3000), file(QStringLiteral("a.txt"), 1),
      file(QStringLiteral("e.txt"), 5000), file(QStringLiteral("d.txt"), 4000),
      file(QStringLiteral("b.txt"), 2000)};
  const QList<int> order = {1, 4, 0, 3, 2}; // a b c d e
  QList<explorer::Entry> arranged;
  for (int i : order)
    arranged.append(delivered[i]);

  QStringList failures;
  modelFailures = &failures;
  const QtMessageHandler before = qInstallMessageHandler(collectFailures);
  {
    ExplorerListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QListView view;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    model.setEntries({});
    model.appendEntries(delivered.mid(0, 3));
    EXPECT_EQ(model.row(0).subtitle, QStringLiteral("3KB")); // c.txt's label, read once
    view.setCurrentIndex(model.index(0));
    const QPersistentModelIndex onE(model.index(2));

    QStringList whenInserted;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                     [&] { whenInserted = titles(model); });
    model.placeEntries(arranged, order);

    EXPECT_EQ(whenInserted,
              (QStringList{QStringLiteral("c.txt"), QStringLiteral("a.txt"), QStringLiteral("e.txt"),
                           QStringLiteral("d.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(titles(model),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt"),
                           QStringLiteral("d.txt"), QStringLiteral("e.txt")}));
    for (int i = 0; i < model.rowCount(); ++i) {
      EXPECT_EQ(model.row(i).title, arranged[i].name);
      EXPECT_EQ(model.row(i).path, arranged[i].path);
      EXPECT_EQ(model.index(i).data(ExplorerListModel::SubtitleRole).toString(),
                explorer::sizeLabel(arranged[i].size));
    }
    EXPECT_EQ(view.currentIndex().row(), 2);
    EXPECT_EQ(view.currentIndex().data().toString(), QStringLiteral("c.txt"));
    EXPECT_EQ(onE.row(), 4);
    EXPECT_EQ(model.rowOfPath(QStringLiteral("/books/d.txt")), 3);

    // A listing whose rows were not all shown first (the whole folder at once).
    ExplorerListModel whole;
    whole.placeEntries(arranged, order);
    EXPECT_EQ(titles(whole), titles(model));
  }
  qInstallMessageHandler(before);
  modelFailures = nullptr;
  EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
}

} // namespace
} // namespace parvel
