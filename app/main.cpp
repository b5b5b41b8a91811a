/*
 * This is the client's entry point. It parses the command line before any Qt application exists
 * and answers help, version and refused lines on the terminal. Otherwise it creates the
 * application, loads an extra certificate authority when one was given, and runs the main object.
 * It ends through quick_exit after flushing the C streams, so destructors of main's locals and of
 * static objects do not run.
 */
#include "account/ClientConnection.h"
#include "app/KestrelApp.h"
#include "base/Version.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Exit status of a command line the program cannot start with.
constexpr int kUsageError = 2;

void printHelp()
{
    // The ports are printed through %u, hence the casts to unsigned.
    std::printf("Usage: kestrel [--tls [--ca FILE]] [Qt options]\n"
                "Vorlant, the desktop client: log in, list the web addresses you watch, see their\n"
                "ads, get a pop-up when they change, and search all collected ads.\n\n"
                "  --tls          speak TLS to the web service and the data server (their TLS\n"
                "                 ports %u and %u); tls=true under [connection] in settings.ini\n"
                "                 does the same\n"
                "  --ca FILE      with --tls: trust this certificate authority (PEM) too, beside\n"
                "                 the system's (ca=FILE under [connection] in settings.ini)\n"
                "  -h, --help     this text\n"
                "  -v, --version  the version\n\n"
                "The client keeps its files beside this program when that folder is writable,\n"
                "else in $XDG_DATA_HOME/Vorlant (~/.local/share/Vorlant). kestrel-cli does the\n"
                "same from a terminal.\n",
                unsigned(kDefaultTlsWebPort), unsigned(kDefaultTlsDataPort));
}

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    // Answered on the terminal, before any window or display is needed.
    const ClientCommandLine commandLine = parseClientCommandLine(argumentsOf(argc, argv));
    switch (commandLine.action) {
    case ClientCommandLine::Action::Help:
        printHelp();
        return 0;
    case ClientCommandLine::Action::Version:
        std::printf("kestrel (Vorlant) %s\n", base::kVersion);
        return 0;
    case ClientCommandLine::Action::Refused:
        std::fprintf(stderr, "kestrel: %s\n", qPrintable(commandLine.error));
        // A refused line prints the parser's reason and exits with status 2.
        return kUsageError;
    case ClientCommandLine::Action::Run:
        break;
    }
    // Only the Run action reaches this point.
    QApplication app(argc, argv);
    // Read once Qt's TLS back end has its application object.
    if (!commandLine.caFile.isEmpty()) {
        QString why;
        if (!ClientTls::load(commandLine.caFile, &why)) {
            std::fprintf(stderr, "kestrel: --ca: %s\n", qPrintable(why));
            // A certificate file that cannot be loaded stops start-up with the usage status and
            // the reason.
            return kUsageError;
        }
    }
    CKestrelApp kestrel;
    // The main object's return value becomes the exit status.
    const int code = kestrel.InitInstance(app, commandLine);
    // A background web request may still be running; nothing waits for it.
    std::fflush(nullptr);
    // quick_exit neither unwinds nor flushes, hence the fflush of every stream just before it.
    std::quick_exit(code);
}
