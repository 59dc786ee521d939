#include "ui/Program.h"

#include <chrono>
#include <clocale>
#include <memory>

#include <QApplication>
#include <QMetaObject>

#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/SettingsLocation.h"
#include "platform/Thread.h"
#include "ui/Unit1.h"
#include "ui/frmSelectPathDlg.h"

namespace velto::ui {

MainThreadCallService::MainThreadCallService(QCoreApplication& app) {
    // Called from any thread: a queued call is the thread-safe way into the loop. The
    // reference stays good: the hook is cleared before the application goes.
    mainthread::SetWakeup([&app] {
        QMetaObject::invokeMethod(
            &app, [] { mainthread::ProcessPending(); }, Qt::QueuedConnection);
    });
}

MainThreadCallService::~MainThreadCallService() {
    // Returns once no thread is inside the hook any more.
    mainthread::SetWakeup({});
}

void NameApplication() {
    // No display name: the window system would append it to every title ("Select Path
    // — VELTO TFTP Server", cut short in a small box). The main window and the message
    // boxes carry the program's title themselves.
    QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
}

int RunProgram(int& argc, char** argv) {
    std::setlocale(LC_ALL, "");
    QApplication app(argc, argv);
    NameApplication();
    mainthread::Init();
    const MainThreadCallService calls(app);

    // Beside the executable in a build folder or an unpacked zip; the user's own folder
    // for an installed window.
    auto form = std::make_unique<TTFTPForm>(SettingsFileFor(fs::ExecutablePath()), "69");
    // The one instance serves every browse; parented to the window for its placing.
    auto dialog = std::make_unique<TSelPathDlg>(form.get());
    SelPathDlg = dialog.get();
    form->show();
    const int status = QApplication::exec();

    // The module goes with the window and tells its transfers to end; they are given a
    // moment to do so, so that none outlives what it reports to.
    SelPathDlg = nullptr;
    dialog.reset();
    form.reset();
    TThread::WaitForAll(std::chrono::seconds(2));
    mainthread::Shutdown();
    return status;
}

} // namespace velto::ui
