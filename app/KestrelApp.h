#pragma once

class QApplication;
struct ClientCommandLine;

// Starts the program: the account, the web service and the data connection,
// the main window that works on them, its login and its message loop.
class CKestrelApp {
public:
    // Returns the process exit code. The command line's connection choice
    // goes over the settings file's.
    int InitInstance(QApplication &app, const ClientCommandLine &commandLine);
};
