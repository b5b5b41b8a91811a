#pragma once

#include <functional>
#include <string>

// Puts a layer (TLS) between the data connection and the server: takes the
// connected TCP socket and hands back the descriptor the connection then
// reads and writes its plain frames on. The connection worker calls it after
// each TCP connect; an object serves one connection at a time.
class IStreamSecurity {
public:
    virtual ~IStreamSecurity() = default;

    struct Outcome {
        int fd = -1;              // the plain stream, non-blocking; -1 when none came
        std::string failure;      // why not, for the log
        bool certificate = false; // the server's certificate was refused
    };

    // Takes the socket over (closing it when it fails). Blocks until the
    // stream is ready, it failed, or stopping() holds after wakeFd (the
    // connection's wake-up descriptor) was written.
    virtual Outcome secure(int connectedFd, const std::string &host, int wakeFd,
                           const std::function<bool()> &stopping) = 0;
};
