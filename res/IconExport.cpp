// Writes the application icon as PNG files for a desktop's icon theme:
//   kestrel-icon-export DIR SIZE...  ->  DIR/SIZExSIZE/apps/vorlant.png
#include "res/Resources.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    // The tool needs a directory and at least one size. Exit code 2 marks bad arguments and 1 a
    // failed write.
    if (argc < 3) {
        std::fprintf(stderr, "usage: kestrel-icon-export DIR SIZE...\n");
        return 2;
    }
    // This is set before QGuiApplication is constructed, so the offscreen platform is used and the
    // icon can be drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        // toInt yields 0 for text that is not a number, so such text fails this range check too.
        // For example, "48" writes DIR/48x48/apps.
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "kestrel-icon-export: %s is no icon size\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        // The loop stops at the first directory or file that cannot be written, and sizes handled
        // before it stay on disk.
        if (!QDir().mkpath(folder) || !res::drawAppIcon(size).save(folder + QStringLiteral("/vorlant.png"))) {
            std::fprintf(stderr, "kestrel-icon-export: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
