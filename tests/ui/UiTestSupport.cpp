#include "UiTestSupport.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "server/TftpServMod.h"
#include "ui/Program.h"
#include "ui/Prompts.h"
#include "ui/Unit1.h"

namespace velto::uitest {

namespace {

std::optional<ui::MainThreadCallService>& callService() {
    static std::optional<ui::MainThreadCallService> service;
    return service;
}

} // namespace

void StartMainThreadService() {
    mainthread::Init();
    callService().emplace(*QCoreApplication::instance());
}

void StopMainThreadService() {
    TThread::WaitForAll(std::chrono::seconds(10));
    mainthread::Shutdown();
    callService().reset();
}

bool RunUntil(const std::function<bool()>& pred, int limitMs) {
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    limit.start(limitMs);
    loop.exec();
    return pred();
}

void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
}

CapturedErrors::CapturedErrors() {
    ui::SetErrorHook([this](QWidget*, const QString& text) { texts_.append(text); });
}

CapturedErrors::~CapturedErrors() {
    ui::SetErrorHook({});
}

ScriptedInput::ScriptedInput(std::optional<QString> answer) {
    ui::SetTextInputHook([this, answer](QWidget*, const QString& caption, const QString& prompt) {
        asked_.append(caption + QLatin1Char('|') + prompt);
        return answer;
    });
}

ScriptedInput::~ScriptedInput() {
    ui::SetTextInputHook({});
}

struct HangGuard::State {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
};

HangGuard::HangGuard(const char* what, int limitMs) : state_(std::make_shared<State>()) {
    // Detached, holding its own share of the state: it never outlives the process's
    // need for it and is never waited for.
    std::thread([state = state_, what, limitMs] {
        std::unique_lock lk(state->mu);
        if (state->cv.wait_for(lk, std::chrono::milliseconds(limitMs),
                               [&] { return state->released; }))
            return;
        std::fprintf(stderr, "FAIL: the main thread hung: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }).detach();
}

HangGuard::~HangGuard() {
    {
        std::lock_guard lk(state_->mu);
        state_->released = true;
    }
    state_->cv.notify_all();
}

std::unique_ptr<TTFTPForm> NewLoopbackForm(const QString& config) {
    auto form = std::make_unique<TTFTPForm>(Std(config), "0");
    form->Module().SetAdapterAddress("127.0.0.1");
    form->show();
    return form;
}

quint16 StartServing(TTFTPForm& form, const QString& root) {
    form.C_RootPath->setText(root);
    if (!RunUntil([&] { return form.BitBtn1->isEnabled(); }))
        return 0;
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    RunUntil([&] { return form.Module().ListeningPort() != 0; });
    return form.Module().ListeningPort();
}

QString MakeRoot(const QTemporaryDir& tmp, const QByteArray& bigContent) {
    if (!tmp.isValid())
        return {};
    const QString root = tmp.filePath("root");
    QFile big(root + "/big.bin");
    if (!QDir().mkpath(root) || !big.open(QIODevice::WriteOnly) ||
        big.write(bigContent) != bigContent.size())
        return {};
    return root;
}

QByteArray ReadRequest(const QByteArray& name) {
    return QByteArray("\x00\x01", 2) + name + QByteArray("\0octet\0", 7);
}

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace velto::uitest
