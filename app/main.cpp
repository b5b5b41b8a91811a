#include "app/KestrelApp.h"
#include "base/Version.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Answers --help and --version on the terminal, before any window or display
// is needed; false for every other command line (Qt's own options included).
bool answeredOnTerminal(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("kestrel (Vorlant) %s\n", base::kVersion);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: kestrel [Qt options]\n"
                        "Vorlant, the desktop client: log in, list the web addresses you watch, see their\n"
                        "ads, get a pop-up when they change, and search all collected ads.\n\n"
                        "  -h, --help     this text\n"
                        "  -v, --version  the version\n\n"
                        "The client keeps its files beside this program when that folder is writable,\n"
                        "else in $XDG_DATA_HOME/Vorlant (~/.local/share/Vorlant). kestrel-cli does the\n"
                        "same from a terminal.\n");
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (answeredOnTerminal(argc, argv))
        return 0;
    QApplication app(argc, argv);
    CKestrelApp kestrel;
    const int code = kestrel.InitInstance(app);
    // A background web request may still be running; nothing waits for it.
    std::fflush(nullptr);
    std::quick_exit(code);
}
