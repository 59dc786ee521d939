// The main window driven as the operator drives it, with the real server module on
// 127.0.0.1, real clients and real settings files in temporary folders.
#include <memory>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>

#include "UiTestSupport.h"
#include "platform/Thread.h"
#include "server/TftpServMod.h"
#include "ui/Program.h"
#include "ui/Prompts.h"
#include "ui/Unit1.h"
#include "ui/frmSelectPathDlg.h"

using namespace velto;
using namespace velto::uitest;

namespace {

// Builds the exact bytes a saved settings file is compared with: CRLF line ends, the six keys in
// this order, switches as 0 or 1, and a blank line closing the section. A changed key order or
// line end in the save therefore fails the tests that call this.
QByteArray SettingsText(bool overwrite, bool create, bool dirTxt, int timeout, int retries,
                        const QString& root) {
    // Each arg call fills the lowest-numbered place marker still left. The root goes in last, so a
    // "%1" inside a path is never taken for a marker.
    return QStringLiteral("[GENERAL]\r\nAllowOverwrite=%1\r\nAllowCreate=%2\r\nSupportDirTxt=%3\r\n"
                          "RxWaitTimeSec=%4\r\nBlockRetries=%5\r\nRootPath=%6\r\n\r\n")
        .arg(int(overwrite))
        .arg(int(create))
        .arg(int(dirTxt))
        .arg(timeout)
        .arg(retries)
        .arg(root)
        .toUtf8();
}

// Makes test content in which blocks of 512 bytes differ. 512 * 7 is a multiple of 256, so the
// first term alone would repeat in every block; i / 251 shifts it. Byte 0 is 0, while byte 512 is
// (3584 + 2) & 0xFF = 2, so a block lost, doubled or out of place shows up in a comparison.
QByteArray Pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

} // namespace

// Each test builds its own window on a settings file in tmp_, while the served folder root_ is
// shared by all of them. Most checks wait with RunUntil, because buttons, hints and panels follow
// a change only once the event loop has run.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Idle needs all of these together. While a stopped server is still draining, the timer is
    // off, the session panel is empty and the root controls are enabled already; only the Start
    // and Stop actions tell that state from idle. A usable root folder must be set, since without
    // one Start stays disabled.
    bool IsIdle(TTFTPForm& form) {
        return form.ServerStartAct->isEnabled() && !form.ServerStopAct->isEnabled() &&
               !form.Timer1->isActive() && form.StatusPanelText(2).isEmpty() &&
               form.C_RootPath->isEnabled() && form.C_BrowseRootBtn->isEnabled();
    }

    // A client that asks for a file and then never acknowledges: its session stays
    // until the server's tries run out.
    void StartSilentDownload(QUdpSocket& client, quint16 port) {
        // Port 0 lets the system choose a free port, so several silent clients can exist at once.
        QVERIFY(client.bind(QHostAddress::LocalHost, 0));
        client.writeDatagram(ReadRequest("big.bin"), QHostAddress::LocalHost, port);
        // The answer is waited for but left unread. On return the server has already reacted to
        // the request, so callers can go on to look at its sessions.
        QVERIFY(RunUntil([&] { return client.hasPendingDatagrams(); }));
    }

    QTemporaryDir tmp_;
    QString root_;

private slots:
    void initTestCase() {
        StartMainThreadService();
        // At 512 bytes a block, 5000 bytes make nine full blocks and a last one of 392. A client
        // that never acknowledges the first block thus leaves a transfer that is far from
        // finished.
        root_ = MakeRoot(tmp_, Pattern(5000));
        QVERIFY(!root_.isEmpty());
    }
    void cleanupTestCase() { StopMainThreadService(); }

    // Without a settings file the window shows its built-in defaults, and the same defaults are
    // what the first close writes.
    void firstRun() {
        const QString config = tmp_.filePath("first.config");
        auto form = NewLoopbackForm(config);
        QCOMPARE(form->windowTitle(), QString("VELTO TFTP Server"));
        QCOMPARE(form->C_PutExisting->isChecked(), false);
        QCOMPARE(form->C_PutNew->isChecked(), true);
        QCOMPARE(form->C_SupportDirTxt->isChecked(), true);
        QCOMPARE(form->C_Retries->value(), 3);
        QCOMPARE(form->C_TimeOutSec->value(), 10);
        QCOMPARE(form->C_RootPath->text(), QString());
        // The loop runs for a while before the buttons are checked, so that a late update that
        // wrongly enabled one would be seen.
        RunFor(100);
        QVERIFY(!form->BitBtn1->isEnabled());
        QVERIFY(!form->BitBtn2->isEnabled());
        QCOMPARE(form->StatusPanelText(1), QString("Sessions"));
        // Opening and running the window must not create the file; only the close below does.
        QVERIFY(!QFileInfo::exists(config));
        QVERIFY(form->close());
        QCOMPARE(ReadBytes(config), SettingsText(false, true, true, 10, 3, ""));
    }

    // Every row gives the file's content and what must be loaded from it. Keys absent from the
    // content are expected at their defaults: overwrite off, create on, dir text on, 10 seconds, 3
    // retries, empty root.
    void loadSettings_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("dirTxt");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QString>("root");
        // What the save writes when it is not the six keys alone.
        QTest::addColumn<QByteArray>("saved");
        // 500 is above the upper limit and becomes 255; 0 is below the lower limit and becomes 1.
        // The close then writes the clamped numbers, not the ones that were read.
        QTest::newRow("values out of range are clamped")
            << QByteArray("[GENERAL]\r\nRxWaitTimeSec=500\r\nBlockRetries=0\r\n") << false << true
            << true << 255 << 1 << "" << QByteArray();
        // Section and key names match in any letter case, and bare LF line ends are accepted. The
        // save still writes its own spelling and CRLF. The root is taken over as text, whether or
        // not such a folder exists.
        QTest::newRow("switches and numbers")
            << QByteArray("[general]\nallowoverwrite=1\nAllowCreate=0\nSupportDirTxt=0\n"
                          "RxWaitTimeSec=42\nBlockRetries=7\nRootPath=/srv/tftp\n")
            << true << false << false << 42 << 7 << "/srv/tftp" << QByteArray();
        QTest::newRow("empty root path") << QByteArray("[GENERAL]\r\nRootPath=\r\n") << false
                                         << true << true << 10 << 3 << "" << QByteArray();
        // The save keeps them: the six keys first, then what it did not write.
        QTest::newRow("other sections and keys are kept")
            << QByteArray("[Other]\r\nA=1\r\n[GENERAL]\r\nExtra=5\r\nBlockRetries=4\r\n"
                          "[More]\r\nB=2\r\n")
            << false << true << true << 10 << 4 << ""
            << QByteArray("[GENERAL]\r\nAllowOverwrite=0\r\nAllowCreate=1\r\nSupportDirTxt=1\r\n"
                          "RxWaitTimeSec=10\r\nBlockRetries=4\r\nRootPath=\r\nExtra=5\r\n\r\n"
                          "[Other]\r\nA=1\r\n\r\n[More]\r\nB=2\r\n\r\n");
        // "soon" leaves the wait at 10, and the close replaces the text in the file with
        // RxWaitTimeSec=10. No error is reported for it.
        QTest::newRow("text that is no number keeps the value")
            << QByteArray("[GENERAL]\r\nRxWaitTimeSec=soon\r\nAllowCreate=yes\r\n") << false << true
            << true << 10 << 3 << "" << QByteArray();
    }
    // Follows the settings through a whole round: file to controls, controls to the server module,
    // and back to the file on close. Nothing is edited in between, so a difference at any stage
    // comes from loading or saving.
    void loadSettings() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, overwrite);
        QFETCH(bool, create);
        QFETCH(bool, dirTxt);
        QFETCH(int, timeout);
        QFETCH(int, retries);
        QFETCH(QString, root);
        QFETCH(QByteArray, saved);
        const QString config = tmp_.filePath("load.config");
        WriteBytes(config, stored);
        // The capture must stand before the window is built, because loading happens during
        // construction and its errors would otherwise be missed.
        CapturedErrors errors;
        auto form = NewLoopbackForm(config);
        QCOMPARE(form->C_PutExisting->isChecked(), overwrite);
        QCOMPARE(form->C_PutNew->isChecked(), create);
        QCOMPARE(form->C_SupportDirTxt->isChecked(), dirTxt);
        QCOMPARE(form->C_TimeOutSec->value(), timeout);
        QCOMPARE(form->C_Retries->value(), retries);
        QCOMPARE(form->C_RootPath->text(), root);
        // The module must hold the loaded values at once, without the operator touching a control
        // or pressing Start.
        const TTftpModule& module = form->Module();
        QCOMPARE(module.AllowOverwrite, overwrite);
        QCOMPARE(module.AllowCreate, create);
        QCOMPARE(module.SupportDirTxt, dirTxt);
        QCOMPARE(module.RxWaitTimeSec, timeout);
        QCOMPARE(module.BlockRetries, retries);
        QCOMPARE(module.RootPath, Std(root));
        QVERIFY(form->close());
        // An empty "saved" column means that the file holds the six keys alone, so the expected
        // text can be built from the other columns.
        QCOMPARE(ReadBytes(config),
                 saved.isEmpty() ? SettingsText(overwrite, create, dirTxt, timeout, retries, root)
                                 : saved);
        QVERIFY(errors.Texts().isEmpty());
    }

    void unreadableSettingsFile() {
        // A folder where the file should be: it exists but cannot be read as a file.
        const QString config = tmp_.filePath("unreadable.config");
        QDir().mkpath(config);
        CapturedErrors errors;
        auto form = NewLoopbackForm(config);
        // The failure is reported exactly once, and the window still opens with the defaults
        // instead of giving up.
        QCOMPARE(errors.Texts().size(), 1);
        QVERIFY(!errors.Texts().front().isEmpty());
        QCOMPARE(form->C_PutExisting->isChecked(), false);
        QCOMPARE(form->C_PutNew->isChecked(), true);
        QCOMPARE(form->C_TimeOutSec->value(), 10);
        QCOMPARE(form->C_Retries->value(), 3);
        QCOMPARE(form->C_RootPath->text(), QString());
        QVERIFY(form->isVisible());
    }

    // A close whose save fails must be refused, or the operator's settings would be lost without a
    // chance to put the cause right. Here the save fails because the folder of the settings file
    // does not exist yet.
    void failedSaveKeepsTheWindowOpen() {
        const QString folder = tmp_.filePath("not-yet");
        const QString config = folder + "/velto.config";
        auto form = NewLoopbackForm(config);
        // The capture begins after construction, so the single message counted below belongs to
        // the save.
        CapturedErrors errors;
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QCOMPARE(errors.Texts().size(), 1);
        QVERIFY(!errors.Texts().front().isEmpty());
        // The next close tries again.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(form->close());
        QCOMPARE(ReadBytes(config), SettingsText(false, true, true, 10, 3, ""));
    }

    // An emptied number field has two readings: while it is being edited the module keeps the last
    // number, but Start and the save take the minimum. Here 20 stays 20 after the digits are
    // deleted and becomes 1 on Start.
    void spinEditWithoutDigits() {
        const QString config = tmp_.filePath("spin.config");
        auto form = NewLoopbackForm(config);
        form->C_TimeOutSec->setValue(20);
        QCOMPARE(form->Module().RxWaitTimeSec, 20);
        // Real key presses are used because setValue cannot leave the field empty: Ctrl+A selects
        // the digits and Backspace deletes them.
        QTest::keyClick(form->C_TimeOutSec, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(form->C_TimeOutSec, Qt::Key_Backspace);
        QCOMPARE(form->C_TimeOutSec->cleanText(), QString());
        QCOMPARE(form->Module().RxWaitTimeSec, 20);
        // Start and the save read a field without digits as its minimum.
        form->C_RootPath->setText(root_);
        QVERIFY(RunUntil([&] { return form->ServerStartAct->isEnabled(); }));
        form->ServerStartAct->trigger();
        QCOMPARE(form->Module().RxWaitTimeSec, 1);
        form->ServerStopAct->trigger();
        QVERIFY(form->close());
        // The file gets the 1 that Start read, not the 20 typed earlier.
        QCOMPARE(ReadBytes(config), SettingsText(false, true, true, 1, 3, root_));
    }

    // Titles stand as given. A display name of the application would be appended to
    // every title by the window system ("Select Path — VELTO TFTP Server"), so the
    // program sets none; its message boxes carry the program's name themselves.
    void titlesStandAsGiven() {
        ui::NameApplication();
        // Qt returns the application name when no display name was set, so the two being equal
        // shows that NameApplication set no differing one.
        QCOMPARE(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
        QString boxTitle;
        // ShowError blocks in the message box's own event loop. The timer has to be armed
        // beforehand, so that it fires inside that loop, reads the title and closes the box.
        QTimer::singleShot(50, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxTitle = box->windowTitle();
                box->accept();
            }
        });
        // A fallback: if the first timer found no message box, this closes whatever modal window
        // is open, so the test fails on the empty title instead of hanging.
        QTimer::singleShot(5000, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        ui::ShowError(nullptr, QStringLiteral("A message"));
        QCOMPARE(boxTitle, QString("VELTO TFTP Server"));
    }

    // While Start is disabled for want of a root folder, the root field's hint says
    // why; with a folder it is the plain hint again.
    void startDisabledSaysWhy_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "no-such-folder"
                                 << "does not exist";
        QTest::newRow("file") << "root/big.bin"
                              << "is not a folder";
        QTest::newRow("empty") << ""
                               << "Type the root folder";
    }
    void startDisabledSaysWhy() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const QString hint = "Directory path to use as the root TFTP working folder";
        auto form = NewLoopbackForm(tmp_.filePath("why.config"));
        // Starts from a valid folder, so that the later disabling is a change the test really
        // observes, and the plain hint can be checked first.
        form->C_RootPath->setText(root_);
        QVERIFY(RunUntil([&] { return form->BitBtn1->isEnabled(); }));
        QCOMPARE(form->C_RootPath->toolTip(), hint);
        // An empty path is passed on as it is. tmp_.filePath("") would name the temporary folder
        // itself, which exists and would enable Start.
        form->C_RootPath->setText(path.isEmpty() ? QString() : tmp_.filePath(path));
        QVERIFY(RunUntil([&] { return !form->BitBtn1->isEnabled(); }));
        const QString tip = form->C_RootPath->toolTip();
        // The reason is added on a line of its own below the unchanged hint.
        QVERIFY2(tip.startsWith(hint + "\n") && tip.contains(reason), qPrintable(tip));
        // The Start button gives the same reason under its own hint. The root hint has 53
        // characters, so mid(54) skips it and the line break and leaves the reason alone.
        QCOMPARE(form->BitBtn1->toolTip(),
                 "Run the TFTP server (port 69)\n" + tip.mid(hint.size() + 1));
        form->C_RootPath->setText(root_);
        QVERIFY(RunUntil([&] { return form->BitBtn1->isEnabled(); }));
        QCOMPARE(form->C_RootPath->toolTip(), hint);
        QCOMPARE(form->BitBtn1->toolTip(), QString("Run the TFTP server (port 69)"));
    }

    void startNeedsAnExistingFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("folder") << "root" << true;
        QTest::newRow("file") << "root/big.bin" << false;
        QTest::newRow("missing") << "no-such-folder" << false;
        QTest::newRow("empty") << "" << false;
    }
    // Checks the rule behind the Start button in both directions. The action and the button must
    // agree, and Stop stays disabled since nothing was started.
    void startNeedsAnExistingFolder() {
        QFETCH(QString, path);
        QFETCH(bool, enabled);
        auto form = NewLoopbackForm(tmp_.filePath("enable.config"));
        // Begin from the other state, so that the change is seen to happen.
        form->C_RootPath->setText(enabled ? QString() : root_);
        QVERIFY(RunUntil([&] { return form->BitBtn1->isEnabled() == !enabled; }));
        form->C_RootPath->setText(path.isEmpty() ? QString() : tmp_.filePath(path));
        QVERIFY(RunUntil([&] { return form->BitBtn1->isEnabled() == enabled; }));
        QCOMPARE(form->ServerStartAct->isEnabled(), enabled);
        QVERIFY(!form->BitBtn2->isEnabled());
    }

    void relativeRootIsServedAndShownInFull_data() {
        QTest::addColumn<QString>("typed"); // relative to the current folder, tmp_
        QTest::newRow("relative") << "root";
        QTest::newRow("dot first") << "./root";
        QTest::newRow("dot last") << "root/.";
        QTest::newRow("doubled separators") << ".//root//";
        QTest::newRow("dot-dot") << "root/../root";
        // An absolute path does not depend on the current folder, but it must still be tidied to
        // the same form as root_.
        QTest::newRow("absolute, unclean") << tmp_.path() + "//root/./";
    }
    // Start must turn the typed path into a full, clean one. Serving a file proves that the folder
    // is the right one, and the field and the module must then both show root_.
    void relativeRootIsServedAndShownInFull() {
        QFETCH(QString, typed);
        WriteBytes(root_ + "/h.txt", "hello");
        const QString before = QDir::currentPath();
        // The current folder belongs to the whole process, so it is changed only around the start.
        QVERIFY(QDir::setCurrent(tmp_.path()));
        auto form = NewLoopbackForm(tmp_.filePath("relative.config"));
        const quint16 port = StartServing(*form, typed);
        // Put back before the port is checked, so that a failed start does not leave later tests
        // in another folder. The request below also has to work after this, which it could not if
        // the server still resolved "root" against the current folder.
        QVERIFY(QDir::setCurrent(before));
        QVERIFY(port != 0);
        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress::LocalHost, 0));
        client.writeDatagram(ReadRequest("h.txt"), QHostAddress::LocalHost, port);
        QVERIFY(RunUntil([&] { return client.hasPendingDatagrams(); }));
        QByteArray answer(int(client.pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        client.readDatagram(answer.data(), answer.size(), &from, &fromPort);
        // Opcode 3 (data), block 1, then the text: 4 + 5 = 9 bytes. The length is given because
        // the literal holds zero bytes. The \x01 escape ends at "h" only because that is no hex
        // digit; a text starting with a to f would be swallowed by it.
        QCOMPARE(answer, QByteArray("\x00\x03\x00\x01hello", 9));
        // The acknowledgement goes to the port the data came from, not to the listening port, as
        // TFTP requires. Five bytes are less than a full block, so block 1 is the last and
        // acknowledging it ends the session.
        client.writeDatagram(QByteArray("\x00\x04\x00\x01", 4), QHostAddress::LocalHost, fromPort);
        QVERIFY(RunUntil([&] { return form->Module().SessionCount() == 0; }));
        // The field shows the folder being served, in full.
        QCOMPARE(form->C_RootPath->text(), root_);
        QCOMPARE(form->Module().RootPath, Std(root_));
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        QVERIFY(RunUntil([&] { return IsIdle(*form); }));
    }

    // Start has to check the folder itself, since the button's state can be older than the disk's.
    void startRefusedWhenTheFolderVanished() {
        const QString root = tmp_.filePath("vanishing");
        QDir().mkpath(root);
        auto form = NewLoopbackForm(tmp_.filePath("vanish.config"));
        form->C_RootPath->setText(root);
        QVERIFY(RunUntil([&] { return form->BitBtn1->isEnabled(); }));
        // The test does not run the event loop between this removal and the click, so the button
        // is still enabled and the click reaches Start's own check.
        QVERIFY(QDir(root).removeRecursively());
        CapturedErrors errors;
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QCOMPARE(errors.Texts(), QStringList{"The root file path is not valid!"});
        // The module has taken the path over even though the start was refused.
        QCOMPARE(form->Module().RootPath, Std(root));
        QVERIFY(form->C_RootPath->isEnabled());
        QVERIFY(form->C_BrowseRootBtn->isEnabled());
        QVERIFY(!form->Timer1->isActive());
        // Once the loop runs again, the window notices the missing folder and disables Start.
        QVERIFY(RunUntil([&] { return !form->BitBtn1->isEnabled(); }));
        QVERIFY(!form->BitBtn2->isEnabled());
    }

    // Goes through the window's states in order: serving, draining after Stop with one session
    // left, and idle when that session has ended.
    void serveStopAndDrain() {
        auto form = NewLoopbackForm(tmp_.filePath("serve.config"));
        const quint16 port = StartServing(*form, root_);
        QVERIFY(port != 0);
        QVERIFY(
            RunUntil([&] { return form->BitBtn2->isEnabled() && !form->BitBtn1->isEnabled(); }));
        QVERIFY(!form->C_RootPath->isEnabled());
        QVERIFY(!form->C_BrowseRootBtn->isEnabled());
        QVERIFY(form->Timer1->isActive());

        // A real client downloads through the running window's server.
        const QString out = tmp_.filePath("download.bin");
        QProcess curl;
        curl.start("curl", {"-s", QString("tftp://127.0.0.1:%1/big.bin").arg(port), "-o", out});
        // RunUntil keeps this thread's event loop running while curl works as a separate process.
        // The longer limit leaves room for starting it.
        QVERIFY(RunUntil([&] { return curl.state() == QProcess::NotRunning; }, 20000));
        QCOMPARE(curl.exitStatus(), QProcess::NormalExit);
        QCOMPARE(curl.exitCode(), 0);
        QCOMPARE(ReadBytes(out), Pattern(5000));

        // A client that stays silent keeps its session while the server retries.
        form->C_TimeOutSec->setValue(3);
        form->C_Retries->setValue(2);
        QUdpSocket client;
        StartSilentDownload(client, port);
        QVERIFY(RunUntil([&] { return form->StatusPanelText(2) == "1"; }));

        // Stop while it remains: draining.
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        // The parts of the draining state are awaited together, as they need not change in the
        // same moment. They are checked one by one afterwards, so that a failure names the part.
        QVERIFY(RunUntil([&] {
            return form->BitBtn2->isEnabled() && !form->BitBtn1->isEnabled() &&
                   form->StatusPanelText(2).isEmpty() && !form->Timer1->isActive() &&
                   form->C_RootPath->isEnabled() && form->C_BrowseRootBtn->isEnabled();
        }));
        QVERIFY(form->Module().SessionCount() == 1);
        QVERIFY(form->BitBtn2->isEnabled());
        QVERIFY(!form->BitBtn1->isEnabled());
        QCOMPARE(form->StatusPanelText(2), QString());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(form->C_RootPath->isEnabled());
        QVERIFY(form->C_BrowseRootBtn->isEnabled());

        // Idle once the server has given up on the silent client.
        QVERIFY(RunUntil([&] { return IsIdle(*form); }, 15000));
        QCOMPARE(form->Module().SessionCount(), 0);
    }

    // While a Stop lets transfers finish, Start's hint and the status bar count them,
    // and Stop says a second press does nothing; idle again, both read as before.
    void drainingIsShown() {
        auto form = NewLoopbackForm(tmp_.filePath("draining.config"));
        form->C_TimeOutSec->setValue(2);
        form->C_Retries->setValue(2);
        const quint16 port = StartServing(*form, root_);
        QVERIFY(port != 0);
        QUdpSocket first, second;
        StartSilentDownload(first, port);
        StartSilentDownload(second, port);
        // No waiting is needed here, because StartSilentDownload returns only after the server has
        // answered.
        QCOMPARE(form->Module().SessionCount(), 2);
        // Kept because draining replaces this panel's text; the end of the test expects exactly
        // the same text back.
        const QString product = form->StatusPanelText(3);
        QVERIFY(product.startsWith("VELTO TFTP Server"));

        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        QVERIFY(RunUntil(
            [&] { return form->BitBtn1->toolTip().contains("Stopping: 2 transfers finishing"); }));
        QVERIFY(form->StatusPanelText(3).startsWith("Stopping: 2 transfers finishing"));
        QVERIFY(!form->BitBtn1->isEnabled());
        QVERIFY(form->BitBtn2->toolTip().contains("Stop again does nothing"));
        // The second Stop: nothing changes.
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        // Gives a wrongly handled second Stop time to show an effect before the sessions are
        // counted again.
        RunFor(50);
        QCOMPARE(form->Module().SessionCount(), 2);
        QVERIFY(form->BitBtn1->toolTip().contains("Stopping: 2 transfers finishing"));

        QVERIFY(RunUntil([&] { return IsIdle(*form); }, 15000));
        QCOMPARE(form->BitBtn1->toolTip(), QString("Run the TFTP server (port 69)"));
        QCOMPARE(form->BitBtn2->toolTip(), QString("Stop the TFTP server"));
        QCOMPARE(form->StatusPanelText(3), product);
    }

    // Tab goes through the window as it reads: the root line with its "..." button, the
    // switches on the left, the numbers in the middle, the buttons on the right.
    void tabOrderFollowsTheReadingOrder() {
        auto form = NewLoopbackForm(tmp_.filePath("tab.config"));
        const QList<QWidget*> expected = {
            form->C_RootPath,      form->C_BrowseRootBtn, form->C_PutExisting, form->C_PutNew,
            form->C_SupportDirTxt, form->C_OptionsBtn,    form->C_Retries,     form->C_TimeOutSec,
            form->BitBtn1,         form->BitBtn2,         form->DetailsBtn};
        QList<QWidget*> order;
        // The focus chain is a ring that also holds widgets outside the list, so only the expected
        // ones are collected, in the order they are met.
        for (QWidget* w = form->C_RootPath; order.size() < expected.size();
             w = w->nextInFocusChain()) {
            if (expected.contains(w) && !order.contains(w))
                order << w;
            // Back at the start after a full round. Without this a widget missing from the chain
            // would keep the loop going forever; now the comparison fails instead.
            if (w->nextInFocusChain() == form->C_RootPath)
                break;
        }
        QCOMPARE(order, expected);
        // Checked separately because the chain contains widgets whether or not Tab can stop at
        // them.
        QVERIFY(form->C_BrowseRootBtn->focusPolicy() & Qt::TabFocus);
    }

    // The text-input dialog (the folder dialog's "New Path") is wide enough for its
    // whole title in the frame's bold type.
    void inputDialogFitsItsTitle() {
        const QString title = QStringLiteral("Create Directory Path");
        int width = 0, needed = 0;
        QString shownTitle;
        QTimer::singleShot(50, [&] {
            if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                width = dialog->width();
                shownTitle = dialog->windowTitle();
                QFont bold = dialog->font();
                bold.setBold(true);
                // The title's width in bold plus 100 pixels for the rest of the title bar. It is
                // measured in the dialog's own font, so the check follows the font in use.
                needed = QFontMetrics(bold).horizontalAdvance(title) + 100;
                dialog->reject();
            }
        });
        QTimer::singleShot(5000, [] {
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        QVERIFY(!ui::InputText(nullptr, title, QStringLiteral("Enter Path Name")));
        // Also guards the width check: had the timer found no dialog, width and needed would both
        // be 0 and the next line would pass.
        QCOMPARE(shownTitle, title);
        QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
    }

    void portInUseReportsAndReturnsToIdle() {
        // Declared before the window, so it is destroyed after it and holds the port for the
        // window's whole life.
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
        auto form = std::make_unique<TTFTPForm>(Std(tmp_.filePath("busy.config")),
                                                std::to_string(holder.localPort()));
        // The same address as the holder's, so that the two really compete for one address and
        // port.
        form->Module().SetAdapterAddress("127.0.0.1");
        form->show();
        CapturedErrors errors;
        form->C_RootPath->setText(root_);
        QVERIFY(RunUntil([&] { return form->BitBtn1->isEnabled(); }));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QVERIFY(RunUntil([&] { return !errors.Texts().isEmpty(); }));
        QVERIFY2(errors.Texts().front().contains("Address already in use"),
                 qPrintable(errors.Texts().front()));
        QVERIFY(RunUntil([&] { return IsIdle(*form); }));
        // Time for a repeated report or a late change of state to appear: there must still be one
        // message, and the window must still be idle.
        RunFor(700);
        QCOMPARE(errors.Texts().size(), 1);
        QVERIFY(IsIdle(*form));
    }

    void closeWhileATransferRuns() {
        const QString config = tmp_.filePath("busy-close.config");
        auto form = NewLoopbackForm(config);
        // One wait of 5 seconds is already longer than the 3 seconds allowed at the end, so the
        // transfer cannot pass the test by simply running out of tries.
        form->C_TimeOutSec->setValue(5);
        const quint16 port = StartServing(*form, root_);
        QVERIFY(port != 0);
        QUdpSocket client;
        StartSilentDownload(client, port);
        QVERIFY(RunUntil([&] { return form->Module().SessionCount() == 1; }));
        // A running transfer does not hold up the close, and the settings are saved as usual.
        QVERIFY(form->close());
        QCOMPARE(ReadBytes(config), SettingsText(false, true, true, 5, 3, root_));
        form.reset();
        // The transfer ends soon after its server has gone, well before its tries run out.
        QVERIFY(TThread::WaitForAll(std::chrono::seconds(3)));
    }

    void browse_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK takes the chosen folder") << true;
        QTest::newRow("Cancel changes nothing") << false;
    }
    void browse() {
        QFETCH(bool, accept);
        const QString first = tmp_.filePath("browse/first");
        const QString second = tmp_.filePath("browse/second");
        QDir().mkpath(first);
        QDir().mkpath(second);
        auto form = NewLoopbackForm(tmp_.filePath("browse.config"));
        // The dialog is a child of the window and is deleted with it. The last check expects the
        // global pointer to be null by then, so no stale dialog is left for the next row.
        SelPathDlg = new TSelPathDlg(form.get());
        form->C_RootPath->setText(first);
        std::string shownWith;
        // The Browse click below blocks while the dialog is open, so the dialog is worked from
        // this timer. It notes the folder the dialog opened with, chooses another, and presses OK
        // or Cancel.
        QTimer::singleShot(50, form.get(), [&] {
            shownWith = SelPathDlg->GetSelectedPath();
            SelPathDlg->SetSelectedPath(Std(second));
            // The second folder is already chosen in both rows, so Cancel has a real choice to
            // discard and the field must still show the first.
            QTest::mouseClick(accept ? SelPathDlg->BitBtn2 : SelPathDlg->BitBtn3, Qt::LeftButton);
        });
        // Ends a dialog that was not closed by the click. With the dialog as its context, the
        // timer is dropped when the dialog is deleted and cannot touch it later.
        QTimer::singleShot(5000, SelPathDlg, [] { SelPathDlg->done(-1); });
        QTest::mouseClick(form->C_BrowseRootBtn, Qt::LeftButton);
        QCOMPARE(shownWith, Std(first));
        QCOMPARE(form->C_RootPath->text(), accept ? second : first);
        form.reset();
        QCOMPARE(SelPathDlg, nullptr);
    }
};

// Creates the QApplication the widgets need and runs the private slots. The .moc file is included
// after it because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
