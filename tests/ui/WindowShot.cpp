// velto-window-shot FILE.png [ROOT]: draws the main window as it looks while serving a
// root folder (ROOT, an existing folder, or a fresh temporary one) and saves the picture
// for the README. Not a test; run it with QT_QPA_PLATFORM=offscreen or under a virtual
// X server.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>

#include "UiTestSupport.h"
#include "server/TftpServMod.h"
#include "ui/Unit1.h"

using namespace velto;
using namespace velto::uitest;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: velto-window-shot FILE.png [ROOT]\n");
        return 2;
    }
    QApplication::setApplicationDisplayName(QStringLiteral("VELTO TFTP Server"));
    StartMainThreadService();
    QTemporaryDir tmp;
    const QString root = argc == 3 ? QString::fromLocal8Bit(argv[2]) : tmp.filePath("tftp");
    if (argc == 2)
        QDir().mkpath(root);
    // The window's settings go to the temporary folder and are thrown away with it.
    int status = 1;
    {
        TTFTPForm form(Std(tmp.filePath("shot.config")), "0");
        form.Module().SetAdapterAddress("127.0.0.1");
        form.show();
        form.C_RootPath->setText(root);
        RunUntil([&] { return form.ServerStartAct->isEnabled(); });
        form.ServerStartAct->trigger();
        RunUntil([&] { return form.StatusPanelText(2) == "0"; });
        if (form.grab().save(QString::fromLocal8Bit(argv[1])))
            status = 0;
        form.ServerStopAct->trigger();
    }
    StopMainThreadService();
    return status;
}
