// zq455-setup: the sensor's setup and calibration window.

#include "Main.h"
#include "DemoDevices.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Printed to stdout for --help, and to stderr after the error line for an unknown option.
const char* const USAGE = "Usage: zq455-setup [--simulate] [--service] [--data DIR] [--archive URL]\n"
                          "  --simulate  run with a virtual sensor and a virtual stage in place of the USB\n"
                          "              devices (Connect and the motor's Connect find them)\n"
                          "  --service   show the FACTORY parameter tab and the CALIBRATION page\n"
                          "  --data DIR  keep the calibration archive in DIR (default $XDG_DATA_HOME/zq455,\n"
                          "              else ~/.local/share/zq455, as zq455 does)\n"
                          "  --archive URL  the archive's database: sqlite:PATH or postgresql://... (default\n"
                          "              $ZQ455_ARCHIVE, else sqlite:DIR/archive.sqlite3)\n"
                          "  --help      this text\n"
                          "  --version   the program's version\n"
                          "Without options the program looks for the real sensor and motor driver only.\n";

} // namespace

// Options are read twice. The raw argv is scanned before QApplication exists, so --help and
// --version exit 0 without a window. The second pass reads QApplication::arguments once Qt has
// removed its own options.
int main(int argc, char* argv[]) {
    // --help needs no display.
    for (int k = 1; k < argc; ++k)
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (std::strcmp(argv[k], "--version") == 0) {
            // Literal concatenation: ZQ455_VERSION has to expand to a string literal for this to
            // compile.
            std::puts("zq455-setup " ZQ455_VERSION);
            return 0;
        }

    QApplication app(argc, argv); // takes the toolkit's own options out of the list
    QApplication::setApplicationName(zq455::APPLICATION_TITLE);
    QApplication::setFont(zq455::WindowFont()); // menus and message boxes too
    zq455::TMainOptions options;
    bool simulate = false;
    const QStringList arguments = QApplication::arguments();
    // Any other argument ends the program with status 2 and the usage text. So does --data or
    // --archive given last without a value, because it falls through to the last branch.
    for (int k = 1; k < arguments.size(); ++k) {
        if (arguments[k] == "--simulate") {
            simulate = true;
        } else if (arguments[k] == "--service") {
            options.service = true;
        } else if (arguments[k] == "--data" && k + 1 < arguments.size()) {
            // Advancing k takes the value, so it is not read as an option; a later --data replaces
            // an earlier one.
            options.data_dir = arguments[++k].toStdString();
        } else if (arguments[k] == "--archive" && k + 1 < arguments.size()) {
            // The archive's database, as $ZQ455_ARCHIVE names it for every part of the program.
            qputenv("ZQ455_ARCHIVE", arguments[++k].toUtf8());
        } else {
            std::fprintf(stderr, "zq455-setup: unknown option %s\n%s", qPrintable(arguments[k]), USAGE);
            return 2;
        }
    }

    // The virtual devices outlive the window, which closes its links when it closes.
    std::unique_ptr<zq455::TDemoDevices> demo;
    // demo is declared before window, so C++ destroys it after the window. An IsValid failure
    // exits with status 1 before any window is built.
    if (simulate) {
        demo = std::make_unique<zq455::TDemoDevices>();
        if (!demo->IsValid()) {
            std::fputs("zq455-setup: no pseudo-terminal for the virtual devices\n", stderr);
            return 1;
        }
    }
    // CreateDialogs runs after construction and before show; app.exec's return value becomes the
    // exit status.
    zq455::TForm_Main window(options);
    window.CreateDialogs();
    window.show();
    return app.exec();
}
