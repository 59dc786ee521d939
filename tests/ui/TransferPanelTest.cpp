// The window's details: a download shows in the transfer list with its progress and
// ends "complete", an upload at its last ACK; a refusal appears in the log and in the list; Cancel
// on a running transfer ends its client's transfer with an ERROR; the Details toggle is kept in the
// settings file; the window then resizes and the list follows its newest row; the
// status bar names the listening address and keeps the count while transfers drain.
// The real window and module, a raw UDP client on 127.0.0.1.
#include <chrono>
#include <memory>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "UiTestSupport.h"
#include "server/TftpServMod.h"
#include "ui/TransferModel.h"
#include "ui/TransferPanel.h"
#include "ui/Unit1.h"

using namespace velto;
using namespace velto::uitest;

namespace {

QByteArray Ack(quint16 block) {
    QByteArray p(4, '\0');
    p[1] = 4;
    p[2] = char(block >> 8);
    p[3] = char(block & 0xFF);
    return p;
}

// A client on its own port that talks to the server's transfer port once it knows it.
struct Client {
    QUdpSocket socket;
    QHostAddress peer;
    quint16 transferPort = 0;

    // Binds and asks the server at port for name; false when either fails.
    bool Ask(quint16 port, const QByteArray& name) {
        return port != 0 && socket.bind(QHostAddress::LocalHost, 0) &&
               socket.writeDatagram(ReadRequest(name), QHostAddress::LocalHost, port) > 0;
    }
    // The next datagram, waiting with the event loop running.
    std::optional<QNetworkDatagram> Next(int limitMs = 5000) {
        if (!RunUntil([&] { return socket.hasPendingDatagrams(); }, limitMs))
            return std::nullopt;
        QNetworkDatagram d = socket.receiveDatagram();
        transferPort = quint16(d.senderPort());
        return d;
    }
    void SendAck(quint16 block) {
        socket.writeDatagram(Ack(block), QHostAddress::LocalHost, transferPort);
    }
};

int OpcodeOf(const QByteArray& p) {
    return p.size() < 2 ? 0 : (quint8(p[0]) << 8 | quint8(p[1]));
}

} // namespace

class TransferPanelTest : public QObject {
    Q_OBJECT

private:
    // A window on its own settings file with its details shown.
    std::unique_ptr<TTFTPForm> DetailedForm(const QString& configName) {
        auto form = NewLoopbackForm(tmp_.filePath(configName));
        form->SetDetailsShown(true);
        return form;
    }

    QString Cell(TTFTPForm& form, int row, int column) {
        const auto* model = form.TransferPanel->Model();
        return model->data(model->index(row, column)).toString();
    }

    QTemporaryDir tmp_;
    QString root_;

private slots:
    void initTestCase() {
        StartMainThreadService();
        root_ = MakeRoot(tmp_, QByteArray(512 * 4 + 100, 'x'));
        QVERIFY(!root_.isEmpty());
    }
    void cleanupTestCase() { StopMainThreadService(); }

    void detailsAreOffByDefaultAndRemembered() {
        const QString config = tmp_.filePath("details.config");
        {
            auto form = NewLoopbackForm(config);
            QVERIFY(!form->DetailsShown());
            QCOMPARE(form->size(), QSize(354, 173));
            QVERIFY(!form->TransferPanel->isVisible());
            QTest::mouseClick(form->DetailsBtn, Qt::LeftButton);
            QVERIFY(form->DetailsShown());
            QVERIFY(form->TransferPanel->isVisible());
            // The settings keep their places; the window grows below them.
            QCOMPARE(form->BitBtn1->geometry(), QRect(264, 56, 75, 25));
            QCOMPARE(form->C_RootPath->geometry(), QRect(17, 25, 280, 21));
            QVERIFY(form->height() > 173);
            form->close();
        }
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("[WINDOW]\r\nShowDetails=1"));
        auto again = NewLoopbackForm(config);
        QVERIFY(again->DetailsShown());
        QVERIFY(again->TransferPanel->isVisible());
    }

    void downloadShowsProgressAndEndsComplete() {
        auto form = DetailedForm("download.config");
        const quint16 port = StartServing(*form, root_);
        QVERIFY(port != 0);
        QVERIFY(RunUntil([&] {
            return form->findChild<QLabel*>("ListeningPanel")->text() ==
                   QString("Listening on 127.0.0.1:%1").arg(port);
        }));

        Client client;
        QVERIFY(client.Ask(port, "big.bin"));
        for (quint16 block = 1; block <= 2; ++block) {
            const auto data = client.Next();
            QVERIFY(data && OpcodeOf(data->data()) == 3);
            client.SendAck(block);
        }
        // Two blocks of 2148 bytes acknowledged: the list shows them on a timer tick.
        QVERIFY(RunUntil([&] {
            return form->TransferPanel->Model()->rowCount() == 1 &&
                   Cell(*form, 0, ui::TTransferModel::Progress) == "1024 / 2148 bytes (47%)";
        }));
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::File), QString("big.bin"));
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::Direction), QString("download"));
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::State), QString("running"));
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::Client),
                 QString("127.0.0.1:%1").arg(client.socket.localPort()));
        for (quint16 block = 3; block <= 5; ++block) {
            const auto data = client.Next();
            QVERIFY(data && OpcodeOf(data->data()) == 3);
            client.SendAck(block);
        }
        QVERIFY(RunUntil([&] { return Cell(*form, 0, ui::TTransferModel::State) == "complete"; }));
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::Progress), QString("2148 / 2148 bytes (100%)"));
        QVERIFY(RunUntil([&] {
            return form->TransferPanel->LogView->toPlainText().contains(
                "RRQ \"big.bin\" octet: sent 2148 bytes in");
        }));
    }

    // An upload's row ends "complete" with its last ACK, while the transfer still waits
    // (10 s) for a repeat of its last DATA, which it answers.
    void uploadEndsCompleteAtItsLastAck() {
        auto form = DetailedForm("upload.config");
        form->C_PutNew->setChecked(true);
        const quint16 port = StartServing(*form, root_);
        QVERIFY(port != 0);
        Client client;
        QVERIFY(client.socket.bind(QHostAddress::LocalHost, 0));
        const QByteArray request =
            QByteArray("\x00\x02", 2) + "up.bin" + QByteArray("\0octet\0", 7);
        QVERIFY(client.socket.writeDatagram(request, QHostAddress::LocalHost, port) > 0);
        const auto ack0 = client.Next();
        QVERIFY(ack0 && ack0->data() == Ack(0));
        const QByteArray last = QByteArray("\x00\x03\x00\x01", 4) + QByteArray(100, 'u');
        client.socket.writeDatagram(last, QHostAddress::LocalHost, client.transferPort);
        const auto ack1 = client.Next();
        QVERIFY(ack1 && ack1->data() == Ack(1));
        QVERIFY(RunUntil([&] { return Cell(*form, 0, ui::TTransferModel::State) == "complete"; },
                         4000));
        QCOMPARE(form->Module().SessionCount(), 0);
        QCOMPARE(form->Module().RunningTransfers(), 1);
        client.socket.writeDatagram(last, QHostAddress::LocalHost, client.transferPort);
        const auto again = client.Next();
        QVERIFY(again && again->data() == Ack(1));
        // Anything else ends the wait.
        client.SendAck(0);
        QVERIFY(RunUntil([&] { return form->Module().RunningTransfers() == 0; }, 4000));
    }

    void refusalAppearsInTheLog() {
        auto form = DetailedForm("refusal.config");
        const quint16 port = StartServing(*form, root_);
        Client client;
        QVERIFY(client.Ask(port, "../secret"));
        const auto error = client.Next();
        QVERIFY(error && OpcodeOf(error->data()) == 5);
        QVERIFY(RunUntil([&] {
            return form->TransferPanel->LogView->toPlainText().contains(
                QString("127.0.0.1:%1 RRQ \"../secret\": refused, ERROR 2 Access is denied.")
                    .arg(client.socket.localPort()));
        }));
        // Copy takes the log's text.
        QTest::mouseClick(form->TransferPanel->CopyBtn, Qt::LeftButton);
        QTest::mouseClick(form->TransferPanel->ClearBtn, Qt::LeftButton);
        QVERIFY(form->TransferPanel->LogView->toPlainText().isEmpty());
    }

    // Every refusal at the listening port gets a finished row as well as its log line;
    // Cancel stays disabled on it. An ERROR the client sends is only noted in the log.
    void refusalsShowInTheList_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("holdRange");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("state");
        QTest::newRow("name leaving the root") << ReadRequest("../secret") << false << "../secret"
                                               << "refused, ERROR 2 Access is denied.";
        QTest::newRow("no request") << Ack(1) << false << ""
                                    << "refused, ERROR 4 Illegal TFTP operation.";
        QTest::newRow("no free transfer port")
            << ReadRequest("big.bin") << true << "big.bin"
            << "refused, ERROR 0 No free transfer port in the range %1:%1, try again later";
    }
    void refusalsShowInTheList() {
        QFETCH(QByteArray, packet);
        QFETCH(bool, holdRange);
        QFETCH(QString, file);
        QFETCH(QString, state);
        auto form = DetailedForm("refusals.config");
        const quint16 port = StartServing(*form, root_);
        QUdpSocket held;
        if (holdRange) {
            QVERIFY(held.bind(QHostAddress::LocalHost, 0));
            form->Module().PortRangeLow = form->Module().PortRangeHigh = held.localPort();
            state = state.arg(held.localPort());
        }
        Client client;
        QVERIFY(client.socket.bind(QHostAddress::LocalHost, 0));
        client.socket.writeDatagram(packet, QHostAddress::LocalHost, port);
        const auto error = client.Next();
        QVERIFY(error && OpcodeOf(error->data()) == 5);
        ui::TTransferModel& model = *form->TransferPanel->Model();
        QVERIFY(RunUntil([&] { return model.rowCount() == 1; }));
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::State), state);
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::File), file);
        QCOMPARE(Cell(*form, 0, ui::TTransferModel::Client),
                 QString("127.0.0.1:%1").arg(client.socket.localPort()));
        QVERIFY(!model.RunningAt(0));
        form->TransferPanel->List->selectRow(0);
        RunFor(50);
        QVERIFY(!form->TransferPanel->CancelBtn->isEnabled());
        QVERIFY(RunUntil([&] {
            return form->TransferPanel->LogView->toPlainText().contains(": refused, " +
                                                                        state.mid(9));
        }));

        // An ERROR sent to the listening port: a log line, no answer, no row.
        client.socket.writeDatagram(QByteArray("\0\x05\0\x05gone\0", 9), QHostAddress::LocalHost,
                                    port);
        QVERIFY(RunUntil([&] {
            return form->TransferPanel->LogView->toPlainText().contains(
                "ERROR 5 gone received at the listening port, not answered");
        }));
        QVERIFY(!client.Next(200));
        QCOMPARE(model.rowCount(), 1);
    }

    // With the details shown the window may grow and be maximised, the list taking the
    // room; without them it is fixed again.
    void detailsWindowResizes() {
        auto form = DetailedForm("resize.config");
        QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(form->minimumSize() != form->maximumSize());
        const int listHeight = form->TransferPanel->List->height();
        form->resize(1200, 900);
        RunFor(50);
        QCOMPARE(form->TransferPanel->geometry(), QRect(0, 154, 1200, 900 - 154 - 19));
        QCOMPARE(form->StatusBar1->geometry(), QRect(0, 900 - 19, 1200, 19));
        QVERIFY(form->TransferPanel->List->height() > listHeight + 200);
        QCOMPARE(form->BitBtn1->geometry(), QRect(264, 56, 75, 25));
        form->showMaximized();
        RunFor(50);
        QVERIFY(form->isMaximized());
        form->SetDetailsShown(false);
        RunFor(50);
        QVERIFY(!form->isMaximized());
        QCOMPARE(form->size(), QSize(354, 173));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->isVisible());
    }

    // New rows come into view while the list is at its end; once the operator has
    // scrolled away, the list stays where it was put.
    void listKeepsTheNewestInViewUnlessScrolledAway() {
        auto form = DetailedForm("follow.config");
        ui::TTransferModel& model = *form->TransferPanel->Model();
        QTableView* list = form->TransferPanel->List;
        QScrollBar* bar = list->verticalScrollBar();
        std::uint64_t id = 700000;
        const auto add = [&](int count) {
            for (int i = 0; i < count; ++i) {
                TTransferInfo info;
                info.Id = ++id;
                info.Peer = "127.0.0.1:" + std::to_string(id % 60000);
                info.FileName = "f" + std::to_string(id);
                model.TransferStarted(info);
            }
            RunFor(20);
        };
        add(60);
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        add(5);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        add(5);
        QCOMPARE(bar->value(), 0);
        bar->setValue(bar->maximum());
        add(5);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void cancelEndsTheClientsTransferWithAnError() {
        auto form = DetailedForm("cancel.config");
        form->C_TimeOutSec->setValue(30);
        const quint16 port = StartServing(*form, root_);
        Client client;
        QVERIFY(client.Ask(port, "big.bin"));
        const auto first = client.Next();
        QVERIFY(first && OpcodeOf(first->data()) == 3);
        // The client stays silent; the operator cancels the transfer from the list.
        QVERIFY(RunUntil([&] { return form->TransferPanel->Model()->rowCount() == 1; }));
        form->TransferPanel->List->selectRow(0);
        QVERIFY(RunUntil([&] { return form->TransferPanel->CancelBtn->isEnabled(); }));
        QTest::mouseClick(form->TransferPanel->CancelBtn, Qt::LeftButton);
        const auto error = client.Next();
        QVERIFY(error);
        QCOMPARE(OpcodeOf(error->data()), 5);
        QCOMPARE(error->data().mid(2, 2), QByteArray("\0\0", 2));
        QVERIFY(RunUntil([&] {
            return Cell(*form, 0, ui::TTransferModel::State).startsWith("cancelled, ERROR 0");
        }));
        QVERIFY(!form->TransferPanel->CancelBtn->isEnabled());
    }

    void aThousandTransfersStayResponsiveAndFinishedOnesAreCapped() {
        auto form = DetailedForm("thousand.config");
        ui::TTransferModel& model = *form->TransferPanel->Model();
        std::vector<TTransferSnapshot> running;
        for (int i = 0; i < 1000; ++i) {
            auto info = std::make_shared<TTransferInfo>();
            info->Id = 900000 + i;
            info->Peer = "127.0.0.1:" + std::to_string(20000 + i);
            info->FileName = "file" + std::to_string(i);
            info->StartTime = std::chrono::system_clock::now();
            running.push_back(TTransferSnapshot{info, std::uint64_t(i) * 512, 1 << 20});
        }
        // One timer tick's work with 1000 transfers, list drawn: well under the tick.
        QElapsedTimer clock;
        clock.start();
        for (int tick = 0; tick < 10; ++tick) {
            for (TTransferSnapshot& s : running)
                s.Bytes += 512;
            model.ApplySnapshot(running);
            form->grab();
        }
        QVERIFY2(clock.elapsed() < 10 * 300, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(model.rowCount(), 1000);
        // All of them end: the last 500 finished rows stay.
        for (const TTransferSnapshot& s : running) {
            TTransferEnd end;
            end.Outcome.Result = TTransferResult::Complete;
            end.Started = true;
            model.TransferEnded(*s.Info, end);
        }
        QCOMPARE(model.rowCount(), int(ui::TTransferModel::kMaxFinished));
        QCOMPARE(model.IdAt(0), std::uint64_t(900500));
    }

    void statusKeepsTheCountWhileDraining() {
        auto form = DetailedForm("drain.config");
        form->C_TimeOutSec->setValue(2);
        form->C_Retries->setValue(2);
        const quint16 port = StartServing(*form, root_);
        Client client;
        QVERIFY(client.Ask(port, "big.bin"));
        QVERIFY(client.Next());
        QVERIFY(RunUntil([&] { return form->StatusPanelText(2) == "1"; }));
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        RunFor(400);
        QCOMPARE(form->StatusPanelText(2), QString("1"));
        QVERIFY(form->findChild<QLabel*>("ListeningPanel")->text().isEmpty());
        QVERIFY(RunUntil([&] { return form->StatusPanelText(2).isEmpty(); }, 15000));
        QVERIFY(RunUntil([&] { return Cell(*form, 0, ui::TTransferModel::State) == "timed out"; }));
    }
};

QTEST_MAIN(TransferPanelTest)
#include "TransferPanelTest.moc"
