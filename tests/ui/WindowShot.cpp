// velto-window-shot FILE.png [ROOT]: draws the main window as it looks while serving a
// root folder (ROOT, an existing folder, or a fresh temporary one) with its details
// shown: a few finished transfers, one refused, one still running, and their log. It
// saves the picture for the README. Not a test; run it with QT_QPA_PLATFORM=offscreen
// or under a virtual X server.
#include <cstdio>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>

#include "UiTestSupport.h"
#include "server/TftpServMod.h"
#include "ui/TransferPanel.h"
#include "ui/Unit1.h"

using namespace velto;
using namespace velto::uitest;

namespace {

QByteArray Request(quint16 opcode, const QByteArray& name, const QByteArray& options = {}) {
    return QByteArray(1, '\0') + char(opcode) + name + QByteArray("\0octet\0", 7) + options;
}

QByteArray Ack(quint16 block) {
    return QByteArray("\0\4", 2) + char(block >> 8) + char(block & 0xFF);
}

// A lock-step client on 127.0.0.1 that acknowledges up to `blocks` DATA packets (all
// of them when negative), then stays silent.
void Download(QUdpSocket& socket, quint16 port, const QByteArray& name, int blocks,
              const QByteArray& options = {}) {
    socket.bind(QHostAddress::LocalHost, 0);
    socket.writeDatagram(Request(1, name, options), QHostAddress::LocalHost, port);
    for (int acked = 0; blocks < 0 || acked < blocks;) {
        if (!RunUntil([&] { return socket.hasPendingDatagrams(); }, 3000))
            return;
        const QNetworkDatagram d = socket.receiveDatagram();
        const QByteArray p = d.data();
        if (p.size() < 4 || p[1] == 5)
            return;
        const quint16 block = p[1] == 6 ? 0 : quint16(quint8(p[2]) << 8 | quint8(p[3]));
        socket.writeDatagram(Ack(block), d.senderAddress(), quint16(d.senderPort()));
        if (p[1] == 3) {
            ++acked;
            if (p.size() < 4 + 1468 && options.contains("blksize"))
                return;
            if (p.size() < 4 + 512 && !options.contains("blksize"))
                return;
        }
    }
}

void WriteSized(const QString& path, int size) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'v'));
}

} // namespace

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
    if (argc == 2) {
        QDir().mkpath(root);
        WriteSized(root + "/pxelinux.0", 43210);
        WriteSized(root + "/ldlinux.c32", 118152);
        WriteSized(root + "/vmlinuz", 6 * 1024 * 1024);
        WriteSized(root + "/initrd.img", 24 * 1024 * 1024);
    }
    // The window's settings go to the temporary folder and are thrown away with it.
    int status = 1;
    {
        TTFTPForm form(Std(tmp.filePath("shot.config")), "0");
        form.Module().SetAdapterAddress("127.0.0.1");
        form.SetDetailsShown(true);
        form.show();
        form.C_RootPath->setText(root);
        RunUntil([&] { return form.ServerStartAct->isEnabled(); });
        form.ServerStartAct->trigger();
        RunUntil([&] { return form.Module().ListeningPort() != 0; });
        const quint16 port = form.Module().ListeningPort();

        std::vector<std::unique_ptr<QUdpSocket>> clients;
        const auto client = [&] {
            clients.push_back(std::make_unique<QUdpSocket>());
            return clients.back().get();
        };
        const QByteArray blksize("blksize\0"
                                 "1468\0",
                                 13);
        Download(*client(), port, "pxelinux.0", -1, blksize);
        Download(*client(), port, "ldlinux.c32", -1, blksize);
        Download(*client(), port, "../etc/shadow", -1);
        Download(*client(), port, "boot/grub.cfg", -1);
        Download(*client(), port, "vmlinuz", -1, blksize);
        // Still running: a third of the image acknowledged, then a pause.
        Download(*client(), port, "initrd.img", 24 * 1024 * 1024 / 1468 / 3, blksize);
        RunUntil([&] { return form.StatusPanelText(2) == "1"; });
        RunFor(700);
        if (form.grab().save(QString::fromLocal8Bit(argv[1])))
            status = 0;
        form.ServerStopAct->trigger();
    }
    StopMainThreadService();
    return status;
}
