#pragma once
// TTransferPanel: the window's details below its settings: the transfer list (with a
// progress bar per row, the newest kept in view, and Cancel for a running transfer) and the log
// view of the module's events, the same lines the daemon writes, with Copy and Clear. It hears the
// module through an observer that it hands out (Observer()), and polls the module's snapshot when
// the window's timer asks it to (Refresh). GUI thread only.

#include <memory>

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace velto {

class TTftpModule;
class TTftpObserver;

namespace ui {

class TTransferModel;

class TTransferPanel : public QWidget {
    Q_OBJECT

public:
    // The log view keeps at most this many lines; older ones go.
    static constexpr int kMaxLogLines = 5000;

    TTransferPanel(TTftpModule& module, QWidget* parent);
    ~TTransferPanel() override;

    // What the module reports to; it forwards to this panel while the panel exists.
    std::shared_ptr<TTftpObserver> Observer() const;
    // Takes the module's snapshot into the list (the window's 300 ms timer).
    void Refresh();
    // "Listening on 0.0.0.0:69" while the server listens, "" otherwise.
    const QString& ListeningText() const { return listening_; }

    TTransferModel* Model() const { return model_; }
    QTableView* List;
    QPushButton* CancelBtn;
    QPlainTextEdit* LogView;
    QPushButton* CopyBtn;
    QPushButton* ClearBtn;

signals:
    void ListeningChanged(const QString& text);

private:
    class Forwarder;
    friend class Forwarder;

    void AddLine(const std::string& text, bool failure);
    void FlushLog();
    void CancelSelected();
    void UpdateCancel();
    void SetListening(const QString& text);

    TTftpModule& module_;
    TTransferModel* model_;
    std::shared_ptr<TTftpObserver> observer_;
    QString listening_;
    // Lines wait here for the next flush, so that a burst of events costs one update.
    QStringList pendingLines_;
    QTimer* flushTimer_;
    // Whether the list was scrolled to its newest row when rows last came or went.
    bool followNewest_ = true;
};

} // namespace ui
} // namespace velto
