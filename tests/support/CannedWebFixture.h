#pragma once

#include "account/AccountState.h"
#include "account/ServiceBase.h"
#include "tests/support/CannedHttpServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// The client's web calls answered by a canned loopback server of the test's
// own (not the reference service), every test with an account (in a
// temporary folder) and a web service of its own.
class CannedWebFixture : public ::testing::Test {
protected:
    void useServer(const CannedHttpServer &server)
    {
        service.setEndpoint(QStringLiteral("127.0.0.1"), server.port());
    }
    AccountState &state() { return account; }

    QTemporaryDir dir; // before the account, which lives in it
    AccountState account{dir.path() + QLatin1Char('/')};
    ServiceBase service;
};
