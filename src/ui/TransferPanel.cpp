/*
 * Turns the module's events into log lines and list rows, and lets the operator end a running
 * transfer. An event arrives at the forwarder, which first queues its log line and then, where the
 * event concerns the list or the listening state, updates the model or the listening text. Log
 * lines gather in a queue that a short timer empties into the view, while byte counts and rates
 * come separately, through Refresh. The Cancel button depends on both the selection and the state
 * of the selected row, so it is worked out again after a change to either.
 */
#include "ui/TransferPanel.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "server/EventText.h"
#include "server/TftpServMod.h"
#include "ui/TransferModel.h"

namespace velto::ui {
namespace {

// Draws the progress column as a bar with the row's text on it.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionProgressBar bar;
        // One pixel is left free on each side, so that the bars of neighbouring rows do not touch.
        bar.rect = option.rect.adjusted(1, 1, -1, -1);
        bar.minimum = 0;
        bar.maximum = 100;
        const int percent = index.data(TTransferModel::PercentRole).toInt();
        // An unknown total shows an empty bar with the byte count.
        bar.progress = percent < 0 ? 0 : percent;
        bar.text = index.data().toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignCenter;
        // Qt 6 styles take the bar's direction from State_Horizontal; without it the bar would be
        // drawn upright.
        bar.state = option.state | QStyle::State_Horizontal;
        bar.palette = option.palette;
        bar.fontMetrics = option.fontMetrics;
        const QWidget* widget = option.widget;
        // The option may carry no widget; the application's style then draws the bar.
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

} // namespace

// The module's observer: every call comes on the main (GUI) thread; the panel may be
// gone by then (the module's transfers outlive the window at exit).
class TTransferPanel::Forwarder : public TTftpObserver {
public:
    explicit Forwarder(TTransferPanel* panel) : panel_(panel) {}

    void ListeningStarted(const std::string& address, std::uint16_t port) override {
        Line(eventtext::ListeningStarted(address, port));
        if (panel_)
            panel_->SetListening(QStringLiteral("Listening on %1:%2")
                                     .arg(address.empty() ? QStringLiteral("0.0.0.0")
                                                          : QString::fromStdString(address))
                                     .arg(port));
    }
    void ListeningStopped() override {
        Line(eventtext::ListeningStopped());
        if (panel_)
            panel_->SetListening({});
    }
    // Only the log hears of this: the listening text changes on a start or a stop alone.
    void ListeningFailed(const std::string& reason) override {
        Line(eventtext::ListeningFailed(reason));
    }
    void RequestRefused(const TRefusal& refusal) override {
        Line(eventtext::RequestRefused(refusal));
        if (panel_)
            panel_->model_->RequestRefused(refusal);
    }
    void TransferStarted(const TTransferInfo& transfer) override {
        Line(eventtext::TransferStarted(transfer));
        if (panel_)
            panel_->model_->TransferStarted(transfer);
    }
    void TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end) override {
        Line(eventtext::TransferEnded(transfer, end));
        if (panel_) {
            panel_->model_->TransferEnded(transfer, end);
            // The ended transfer may be the selected one. Its row stays selected, so no selection
            // signal would grey out Cancel; this call does, and it must follow the model's update
            // to see the new state.
            panel_->UpdateCancel();
        }
    }
    void Caught(const std::string& where, const std::string& what) override {
        Line(eventtext::Caught(where, what));
    }

private:
    void Line(const eventtext::TEventLine& line) {
        if (panel_)
            panel_->AddLine(line.Text, line.Failure);
    }

    // Turns null by itself when the panel is destroyed. The module may still share ownership of
    // this observer then, so each use checks it first.
    QPointer<TTransferPanel> panel_;
};

// The module is held by reference, and Refresh and CancelSelected use it unchecked: neither may
// run once the module is gone.
TTransferPanel::TTransferPanel(TTftpModule& module, QWidget* parent)
    : QWidget(parent), module_(module), model_(new TTransferModel(this)),
      observer_(std::make_shared<Forwarder>(this)), flushTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("TransferPanel"));
    List = new QTableView(this);
    List->setObjectName(QStringLiteral("TransferList"));
    List->setModel(model_);
    List->setItemDelegateForColumn(TTransferModel::Progress, new TProgressDelegate(List));
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->verticalHeader()->setVisible(false);
    List->verticalHeader()->setDefaultSectionSize(18);
    List->horizontalHeader()->setStretchLastSection(true);
    // One width per column, in the order of TTransferModel::Column. The loop reads ColumnCount
    // entries, so a column added there needs a width here. The last section stretches, so its 60
    // gives way to the room left over.
    const int widths[] = {120, 150, 62, 210, 70, 150, 60};
    for (int column = 0; column < TTransferModel::ColumnCount; ++column)
        List->setColumnWidth(column, widths[column]);

    CancelBtn = new QPushButton(QStringLiteral("Cancel transfer"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelTransferBtn"));
    CancelBtn->setToolTip(QStringLiteral("End the selected transfer; its client gets ERROR 0"));
    CancelBtn->setEnabled(false);

    LogView = new QPlainTextEdit(this);
    LogView->setObjectName(QStringLiteral("LogView"));
    LogView->setReadOnly(true);
    // Counts blocks, which are single lines here; the view drops the oldest from the top when a
    // new one exceeds the limit.
    LogView->setMaximumBlockCount(kMaxLogLines);
    LogView->setLineWrapMode(QPlainTextEdit::NoWrap);
    CopyBtn = new QPushButton(QStringLiteral("Copy"), this);
    CopyBtn->setObjectName(QStringLiteral("CopyLogBtn"));
    CopyBtn->setToolTip(QStringLiteral("Copy the selected log lines, or all of them"));
    ClearBtn = new QPushButton(QStringLiteral("Clear"), this);
    ClearBtn->setObjectName(QStringLiteral("ClearLogBtn"));
    ClearBtn->setToolTip(QStringLiteral("Empty the log view"));

    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    listButtons->addWidget(CancelBtn);
    auto* logButtons = new QHBoxLayout;
    logButtons->addStretch(1);
    logButtons->addWidget(CopyBtn);
    logButtons->addWidget(ClearBtn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(4);
    layout->addWidget(List, 3);
    layout->addLayout(listButtons);
    layout->addWidget(LogView, 2);
    layout->addLayout(logButtons);

    // The first line queued starts the timer and later ones do not restart it, so a steady stream
    // of events cannot put off the flush: a line waits about 100 ms at the longest while the event
    // loop runs.
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(100);
    connect(flushTimer_, &QTimer::timeout, this, [this] { FlushLog(); });
    // New rows come at the bottom: the list follows them while the operator has not
    // scrolled away from it.
    const auto atBottom = [this] {
        // Sampled before the rows change, because afterwards the maximum may have grown and a list
        // that was at its end would look scrolled away. A list too short to scroll has value and
        // maximum both 0 and so counts as at the bottom.
        followNewest_ = List->verticalScrollBar()->value() == List->verticalScrollBar()->maximum();
    };
    const auto follow = [this] {
        if (followNewest_)
            List->scrollToBottom();
    };
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, atBottom);
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, atBottom);
    connect(model_, &QAbstractItemModel::rowsInserted, this, follow);
    connect(model_, &QAbstractItemModel::modelReset, this, follow);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelSelected(); });
    // setModel gives the view a new selection model, so this connection has to come after it, and
    // would need making again if the model were replaced.
    connect(List->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateCancel(); });
    connect(CopyBtn, &QPushButton::clicked, this, [this] {
        // Brings in the lines still queued, so that copying the whole log does not miss the latest
        // events.
        FlushLog();
        const QString selected = LogView->textCursor().selectedText();
        // A selection's line ends come as paragraph separators.
        QApplication::clipboard()->setText(
            selected.isEmpty() ? LogView->toPlainText()
                               : QString(selected).replace(QChar::ParagraphSeparator, '\n'));
    });
    connect(ClearBtn, &QPushButton::clicked, this, [this] {
        // The queue goes too; otherwise lines from before the Clear would turn up at the next
        // flush. A timer already running then finds nothing to do.
        pendingLines_.clear();
        LogView->clear();
    });
}

TTransferPanel::~TTransferPanel() = default;

std::shared_ptr<TTftpObserver> TTransferPanel::Observer() const {
    return observer_;
}

void TTransferPanel::Refresh() {
    model_->ApplySnapshot(module_.Snapshot());
    // A snapshot can change the rows without a selection signal, so the button is checked again.
    UpdateCancel();
}

void TTransferPanel::AddLine(const std::string& text, bool) {
    // The time is taken on arrival, not at the flush, so lines shown together keep their own
    // times.
    pendingLines_.append(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) +
                         QString::fromStdString(text));
    if (!flushTimer_->isActive())
        flushTimer_->start();
}

// Trims the queue from its front: with 5200 lines waiting, the first 200 are erased and the newest
// 5000 go to the view.
void TTransferPanel::FlushLog() {
    if (pendingLines_.isEmpty())
        return;
    // Lines beyond what the view keeps would only be dropped again.
    if (pendingLines_.size() > kMaxLogLines)
        pendingLines_.erase(pendingLines_.begin(), pendingLines_.end() - kMaxLogLines);
    // One append for the whole batch; each line break in it starts a new block, so the view's
    // limit still counts single lines.
    LogView->appendPlainText(pendingLines_.join('\n'));
    pendingLines_.clear();
}

void TTransferPanel::UpdateCancel() {
    const QModelIndexList rows = List->selectionModel()->selectedRows();
    // With single selection the list holds at most one row, so the front one is the selected one;
    // the emptiness test must come first, as front() needs an element.
    CancelBtn->setEnabled(!rows.isEmpty() && model_->RunningAt(rows.front().row()));
}

void TTransferPanel::CancelSelected() {
    const QModelIndexList rows = List->selectionModel()->selectedRows();
    // The row's state is asked again at the click rather than inferred from the button having been
    // enabled.
    if (rows.isEmpty() || !model_->RunningAt(rows.front().row()))
        return;
    // The module is given the transfer's id, since a row number has meaning only within the list.
    // Nothing in the list is changed here; the row follows when the module reports the end or a
    // later snapshot is applied.
    module_.CancelTransfer(model_->IdAt(rows.front().row()));
}

void TTransferPanel::SetListening(const QString& text) {
    // Stored before the signal, so that a slot calling ListeningText() already reads the new text.
    listening_ = text;
    emit ListeningChanged(text);
}

} // namespace velto::ui
