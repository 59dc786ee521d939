// The window's "Options..." button and dialog: a place of its own clear of the written
// controls, the values stored in section [OPTIONS] and handed to the module (a window
// size granted on the wire), values that would not serve refused in the dialog, and a
// save that keeps every section and key the window does not write.
#include <algorithm>
#include <functional>
#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QList>
#include <QNetworkDatagram>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>

#include "UiTestSupport.h"
#include "server/TftpServMod.h"
#include "settings/ConfigObject.h"
#include "ui/Unit1.h"
#include "ui/frmOptionsDlg.h"

using namespace velto;
using namespace velto::uitest;

namespace {

// Reads the file from disk into a new store, so a check on it sees what the window wrote and not
// what the window holds in memory.
TZqKeyValueSections Stored(const QString& path) {
    TZqKeyValueSections store;
    store.LoadFromFile(Std(path));
    return store;
}

} // namespace

// Drives the real window and its options dialog, then checks the outcome in the module, in the
// settings file or on a UDP socket. RunDialog is the path into the dialog: it opens it by a click,
// lets the test fill it and closes it before returning. The tests share the temporary folder, so
// they use different file names there to keep one from loading another's settings; the wire test
// has a folder of its own.
class OptionsDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

    // The caller owns the window: letting the pointer go destroys it, after which a second window
    // can be built on the same file.
    std::unique_ptr<TTFTPForm> NewForm(const QString& config) {
        auto form = std::make_unique<TTFTPForm>(Std(config), "0");
        form->show();
        return form;
    }

    // Clicks Options..., lets edit fill the dialog, then presses OK (or Cancel).
    void RunDialog(TTFTPForm& form, const std::function<void(TOptionsDlg&)>& edit, bool ok) {
        // Both timers are set before the click, because the dialog runs its own event loop inside
        // the click and they fire from there. For the same reason the lambdas can hold references
        // to this call's arguments.
        QTimer::singleShot(50, &form, [&] {
            edit(*form.OptionsDlg);
            if (ok)
                form.OptionsDlg->accept();
            // Still open here means Cancel was asked for, or accept() refused the values. Without
            // this step the click would not return until the 5 s bound. After a successful accept
            // the dialog is hidden and its result is left alone.
            if (form.OptionsDlg->isVisible())
                form.OptionsDlg->reject();
        });
        // Ends a dialog that nothing else has closed, so the test cannot hang. The dialog is the
        // timer's context, so destroying it drops the timer.
        QTimer::singleShot(5000, form.OptionsDlg, [&] { form.OptionsDlg->done(-1); });
        QTest::mouseClick(form.C_OptionsBtn, Qt::LeftButton);
    }

private slots:
    // Qt Test runs this once before the first test; if the QVERIFY fails, the tests are not run.
    void initTestCase() {
        StartMainThreadService();
        QVERIFY(tmp_.isValid());
    }
    void cleanupTestCase() { StopMainThreadService(); }

    void buttonIsClearOfTheWrittenControls() {
        auto form = NewForm(tmp_.filePath("place.config"));
        const QRect place = form->C_OptionsBtn->geometry();
        QVERIFY(form->rect().contains(place));
        const QWidget* const written[] = {
            form->Label1,       form->C_RootPath,     form->C_BrowseRootBtn, form->BitBtn1,
            form->BitBtn2,      form->C_PutExisting,  form->C_PutNew,        form->Label2,
            form->C_TimeOutSec, form->Label3,         form->Label4,          form->C_Retries,
            form->StatusBar1,   form->C_SupportDirTxt};
        // intersects() needs a shared pixel, so controls that merely touch pass: a right edge at x
        // 99 next to a left edge at x 100 is clear.
        for (const QWidget* other : written)
            QVERIFY2(!place.intersects(other->geometry()), qPrintable(other->objectName()));
        QCOMPARE(form->C_OptionsBtn->text(), QString("Options..."));
    }

    void acceptedValuesAreStoredAndReachTheModule() {
        const QString config = tmp_.filePath("accept.config");
        {
            // The window lives only in this block, so it has been closed and destroyed by the time
            // the file is read below.
            auto form = NewForm(config);
            RunDialog(
                *form,
                [](TOptionsDlg& dlg) {
                    dlg.C_AnswerTsize->setChecked(true);
                    // One text in the dialog and in the file, two numbers in the module:
                    // "50000:50010" becomes PortRangeLow 50000 and PortRangeHigh 50010.
                    dlg.C_PortRange->setText("50000:50010");
                    dlg.C_BlockSizeMax->setValue(1468);
                    dlg.C_MaxTransfers->setValue(20);
                    dlg.C_WindowSizeMax->setValue(8);
                },
                true);
            const TTftpModule& module = form->Module();
            QCOMPARE(module.WindowSizeMax, 8);
            QVERIFY(module.AnswerTsize);
            QCOMPARE(module.BlockSizeMax, 1468);
            QCOMPARE(module.MaxTransfers, 20);
            QCOMPARE(module.PortRangeLow, 50000);
            QCOMPARE(module.PortRangeHigh, 50010);
            QVERIFY(form->close());
        }
        const TZqKeyValueSections stored = Stored(config);
        QCOMPARE(stored.GetValue("OPTIONS", "AnswerTsize"), std::string("1"));
        QCOMPARE(stored.GetValue("OPTIONS", "PortRange"), std::string("50000:50010"));
        QCOMPARE(stored.GetValue("OPTIONS", "BlockSizeMax"), std::string("1468"));
        QCOMPARE(stored.GetValue("OPTIONS", "MaxTransfers"), std::string("20"));
        QCOMPARE(stored.GetValue("OPTIONS", "WindowSizeMax"), std::string("8"));
        // The written section keeps exactly its six keys.
        QCOMPARE(stored.FindSection("GENERAL")->Count(), 6);
        // Loaded again by a new window.
        auto again = NewForm(config);
        QVERIFY(again->NetworkOptions().AnswerTsize);
        QCOMPARE(again->NetworkOptions().PortRange, std::string("50000:50010"));
        QVERIFY(again->Module().AnswerTsize);
        QCOMPARE(again->Module().WindowSizeMax, 8);
        // The dialog has not been opened in this window, so its box still holds 0 while the module
        // already has 8: loading sets the module without going through the dialog's controls.
        QCOMPARE(again->OptionsDlg->C_WindowSizeMax->value(), 0);
    }

    // A window set in the dialog is granted on the wire: an RRQ asking for 16 blocks
    // gets an OACK of 8, and the first window comes as 8 DATA packets unacknowledged.
    void windowSetInTheDialogIsGranted() {
        QTemporaryDir dir;
        // 20 blocks of 512 bytes are more than both the 16 asked for and the 8 granted, so the
        // file cannot end before a window that is too long would show.
        const QString root = MakeRoot(dir, QByteArray(20 * 512, 'w'));
        QVERIFY(!root.isEmpty());
        auto form = NewLoopbackForm(dir.filePath("window.config"));
        // A spin box shows its special text in place of the number when it stands at its minimum.
        QCOMPARE(form->OptionsDlg->C_WindowSizeMax->specialValueText(), QString("not granted"));
        RunDialog(
            *form, [](TOptionsDlg& dlg) { dlg.C_WindowSizeMax->setValue(8); }, true);
        const quint16 port = StartServing(*form, root);
        QVERIFY(port != 0);

        QUdpSocket client;
        QVERIFY(client.bind(QHostAddress::LocalHost, 0));
        // The length is given because the option holds zero bytes: 11 for "windowsize" with its
        // end, 3 for "16" with its end, 14 in all. The literal is split since "\016" would be read
        // as one octal escape.
        client.writeDatagram(ReadRequest("big.bin") + QByteArray("windowsize\0"
                                                                 "16\0",
                                                                 14),
                             QHostAddress::LocalHost, port);
        QVERIFY(RunUntil([&] { return client.hasPendingDatagrams(); }));
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray reply(client.pendingDatagramSize(), '\0');
        // The sender's port is kept because a TFTP server answers from a port chosen for the
        // transfer, and what follows must go there and not to the listening port.
        client.readDatagram(reply.data(), reply.size(), &from, &fromPort);
        QCOMPARE(reply, QByteArray("\0\x06windowsize\0"
                                   "8\0",
                                   15));
        // An ACK of block 0 accepts the OACK and starts the data. It is the only ACK this client
        // sends.
        client.writeDatagram(QByteArray("\0\x04\0\0", 4), QHostAddress::LocalHost, fromPort);
        // Blocks 1 to 8 come unacknowledged, and nothing beyond them.
        QList<int> blocks;
        const auto take = [&] {
            while (client.hasPendingDatagrams()) {
                const QByteArray d = client.receiveDatagram().data();
                // Opcode 3 is DATA, and the block number follows with its high byte first: bytes 0
                // and 8 give 8. The casts to quint8 keep a byte of 128 or more from turning
                // negative.
                if (d.size() >= 4 && d[1] == 3)
                    blocks << (quint8(d[2]) << 8 | quint8(d[3]));
            }
        };
        QVERIFY(RunUntil([&] {
            take();
            return blocks.size() >= 8;
        }));
        // Leaves time for a ninth block to arrive; without the wait, the check on the highest
        // number could pass too early.
        RunFor(100);
        take();
        QCOMPARE(blocks.mid(0, 8), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
        // Compares the highest number and not the count, so a repeat of the window is accepted
        // while a block 9 is not.
        QCOMPARE(*std::max_element(blocks.begin(), blocks.end()), 8);
    }

    void valuesThatDoNotServeAreRefusedInTheDialog() {
        auto form = NewForm(tmp_.filePath("refuse.config"));
        QString problem;
        RunDialog(
            *form,
            [&](TOptionsDlg& dlg) {
                // The low end is above the high end. accept() is called here, inside the edit
                // step, so the message can be copied while the dialog is still open; RunDialog
                // then rejects it.
                dlg.C_PortRange->setText("9000:8000");
                dlg.accept();
                problem = dlg.L_Problem->text();
                // A failed QVERIFY returns from this lambda only, so RunDialog still goes on to
                // close the dialog.
                QVERIFY(dlg.isVisible());
            },
            false);
        QVERIFY(problem.contains("9000:8000"));
        QCOMPARE(form->NetworkOptions().PortRange, std::string());
        QCOMPARE(form->Module().PortRangeLow, 0);
    }

    void saveKeepsEverySectionAndKeyItDoesNotWrite() {
        const QString config = tmp_.filePath("keep.config");
        // Mixes names the window knows with ones it does not: the section Other and the keys Extra
        // and Future. Nothing is edited afterwards, so whatever is missing at the end was lost by
        // loading and saving.
        WriteBytes(config, "[Other]\r\nA=1\r\n\r\n[GENERAL]\r\nExtra=5\r\nBlockRetries=4\r\n\r\n"
                           "[OPTIONS]\r\nAnswerTsize=1\r\nFuture=x\r\n\r\n"
                           "[WINDOW]\r\nShowDetails=1\r\n\r\n");
        {
            auto form = NewForm(config);
            // Shows that the file was really loaded before the window closes.
            QVERIFY(form->Module().AnswerTsize);
            QVERIFY(form->close());
        }
        const TZqKeyValueSections stored = Stored(config);
        QCOMPARE(stored.GetValue("Other", "A"), std::string("1"));
        QCOMPARE(stored.GetValue("GENERAL", "Extra"), std::string("5"));
        QCOMPARE(stored.GetValue("GENERAL", "BlockRetries"), std::string("4"));
        QCOMPARE(stored.GetValue("OPTIONS", "AnswerTsize"), std::string("1"));
        QCOMPARE(stored.GetValue("OPTIONS", "Future"), std::string("x"));
        QCOMPARE(stored.GetValue("WINDOW", "ShowDetails"), std::string("1"));
    }
};

QTEST_MAIN(OptionsDialogTest)
#include "OptionsDialogTest.moc"
