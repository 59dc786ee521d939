#pragma once
// TTransferModel: the rows of the window's transfer list. Running transfers come from
// the module's snapshot on the window's timer (bytes, total, rate); "started" and
// "ended" events fill in the rest, and a finished transfer keeps its row with its
// result; a request refused at the listening port has a finished row of its own. The
// last kMaxFinished finished rows are kept, running ones always.
// GUI thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "server/TftpServMod.h"

namespace velto::ui {

class TTransferModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Client, File, Direction, Progress, Rate, State, Started, ColumnCount };
    // The per cent done (0..100), or -1 when the total is unknown; for the bar.
    static constexpr int PercentRole = Qt::UserRole + 1;
    static constexpr std::size_t kMaxFinished = 500;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The running transfers as the module sees them now.
    void ApplySnapshot(const std::vector<TTransferSnapshot>& running);
    void TransferStarted(const TTransferInfo& transfer);
    void TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end);
    void RequestRefused(const TRefusal& refusal);

    // The transfer shown in a row, 0 for none; whether it still runs.
    std::uint64_t IdAt(int row) const;
    bool RunningAt(int row) const;
    // The row of a transfer, -1 when it is not listed.
    int RowOf(std::uint64_t id) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Row {
        std::uint64_t Id = 0;
        QString Client, File, Direction, State, Started;
        std::uint64_t Bytes = 0;
        std::int64_t Total = -1;
        double Rate = 0; // bytes per second
        bool Running = true;
        // The last sample of the counters, for the rate.
        std::uint64_t SampleBytes = 0;
        Clock::time_point SampleTime;
    };

    Row& RowFor(const TTransferInfo& info);
    void Finished(std::uint64_t id);
    void DropOldFinished();
    void Reindex();
    QString ProgressText(const Row& row) const;

    std::vector<Row> rows_;
    std::unordered_map<std::uint64_t, int> index_; // id -> row
    std::deque<std::uint64_t> finished_;           // oldest first
    // Refusals are no transfers: their rows take ids counted down from the top, clear
    // of the module's.
    std::uint64_t nextRefusalId_ = ~std::uint64_t{0};
};

} // namespace velto::ui
