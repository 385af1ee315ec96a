#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace parvel::testing {

// A folder tree built by code in a temporary folder.
class Tree {
public:
  Tree() { EXPECT_TRUE(tmp_.isValid()); }

  QString root() const { return tmp_.path(); }
  QString path(const QString &rel) const { return rel.isEmpty() ? root() : root() + u'/' + rel; }

  // A file with the given content; missing folders are created.
  QString file(const QString &rel, const QByteArray &content = QByteArrayLiteral("x")) const {
    const QString p = path(rel);
    EXPECT_TRUE(QDir().mkpath(QFileInfo(p).path()));
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return p;
  }

  QString dir(const QString &rel) const {
    const QString p = path(rel);
    EXPECT_TRUE(QDir().mkpath(p));
    return p;
  }

  // A symbolic link at `rel` pointing to `target` (absolute or relative).
  QString link(const QString &target, const QString &rel) const {
    const QString p = path(rel);
    EXPECT_TRUE(QDir().mkpath(QFileInfo(p).path()));
    EXPECT_TRUE(QFile::link(target, p));
    return p;
  }

private:
  QTemporaryDir tmp_;
};

} // namespace parvel::testing
