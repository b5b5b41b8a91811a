#pragma once

#include "account/AccountState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TestSupport {

// The client's text files worked out by hand: each UTF-16 unit low byte first.
QByteArray utf16le(const QString &text);
// The byte-order mark that starts them.
inline const QByteArray kUtf16Mark("\xFF\xFE", 2);

// The lines of the activity log under baseDir, time stamps included; none
// when there is no log.
QStringList activityLogLines(const QString &baseDir);

// An account of the test's own, with baseDir in a fresh temporary directory.
class AccountDirTest : public ::testing::Test {
protected:
    void SetUp() override;

    QString path(const QString &name) const { return dir.filePath(name); }
    void put(const QString &name, const QByteArray &bytes) const;
    // The file's bytes, "<missing>" when it cannot be read.
    QByteArray contents(const QString &name) const;

    QTemporaryDir dir; // before the account, which lives in it
    AccountState state{dir.path() + '/'};
};

} // namespace TestSupport
