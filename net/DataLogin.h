#pragma once

#include "net/MsgHeader.h"

#include <string>

// The data server's login, written and read in one place for every client.

// A user name and password for the data server.
struct DataLogin {
    std::string user;
    std::string password;

    MsgUserLoginReq request() const;
};

// What the data server answered to a login.
struct LoginAnswer {
    bool accepted = false;
    // The server's text, which says why when it refused.
    std::string info;

    static LoginAnswer of(const MsgUserLoginAck &ack);
};
