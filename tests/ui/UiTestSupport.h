#pragma once
// Helpers for the window's tests: the main thread's call queue served by Qt's loop,
// bounded waits that let the event loop go idle (so idle-time command updates run),
// the operator's answers to message boxes and input dialogs, the window started on
// 127.0.0.1, and small file and packet helpers. GUI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

namespace velto {
class TTFTPForm;
}

namespace velto::uitest {

// Marks the test thread as the main thread and lets Qt's loop serve its call queue.
void StartMainThreadService();
// Waits (bounded) for threads still ending, then stops serving the call queue.
void StopMainThreadService();

// Runs the event loop, letting it block between events as the program's loop does,
// until pred() is true or the limit passes; returns pred().
bool RunUntil(const std::function<bool()>& pred, int limitMs = 5000);
// Runs the event loop for the given time.
void RunFor(int ms);

// While it exists, error messages are collected instead of shown.
class CapturedErrors {
public:
    CapturedErrors();
    ~CapturedErrors();
    CapturedErrors(const CapturedErrors&) = delete;
    CapturedErrors& operator=(const CapturedErrors&) = delete;
    const QStringList& Texts() const { return texts_; }

private:
    QStringList texts_;
};

// While it exists, the text-input dialog is answered with the given text (nothing
// stands for Cancel); the captions it was asked with are recorded.
class ScriptedInput {
public:
    explicit ScriptedInput(std::optional<QString> answer);
    ~ScriptedInput();
    ScriptedInput(const ScriptedInput&) = delete;
    ScriptedInput& operator=(const ScriptedInput&) = delete;
    const QStringList& Asked() const { return asked_; }

private:
    QStringList asked_;
};

// While it exists, a main thread that stays blocked past the limit ends the test
// program with a message naming what hung: a hang fails fast instead of stalling the
// run until its time-out.
class HangGuard {
public:
    HangGuard(const char* what, int limitMs);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The window on the given settings file, shown, its module listening on 127.0.0.1 at
// a port the system picks once started.
std::unique_ptr<TTFTPForm> NewLoopbackForm(const QString& config);
// Types root into the window and clicks Start as the operator does; the port the
// server listens on, 0 on failure.
quint16 StartServing(TTFTPForm& form, const QString& root);
// Makes the server's root, folder "root" in tmp, holding big.bin with the given
// content; its path, or "" when tmp is not valid or the file cannot be written.
QString MakeRoot(const QTemporaryDir& tmp, const QByteArray& bigContent);
// A read request for name in octet mode.
QByteArray ReadRequest(const QByteArray& name);

QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

inline std::string Std(const QString& s) {
    return s.toStdString();
}

} // namespace velto::uitest
