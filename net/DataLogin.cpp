/*
 * Builds the login request from the stored credentials and reads the server's reply, where code
 * zero means accepted.
 */
#include "net/DataLogin.h"

MsgUserLoginReq DataLogin::request() const
{
    MsgUserLoginReq login;
    login.body.set_username(user);
    login.body.set_password(password);
    return login;
}

LoginAnswer LoginAnswer::of(const MsgUserLoginAck &ack)
{
    return {ack.body.code() == 0, ack.body.info()};
}
