#pragma once

class QApplication;

// Starts the program: the account, the web service and the data connection,
// the main window that works on them, its login and its message loop.
class CKestrelApp {
public:
    // Returns the process exit code.
    int InitInstance(QApplication &app);
};
