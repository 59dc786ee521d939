#include "ui/TransferModel.h"

#include <QDateTime>

#include "server/EventText.h"

namespace velto::ui {
namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString Bytes(std::uint64_t n) {
    return QString::number(static_cast<qulonglong>(n));
}

} // namespace

int TTransferModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TTransferModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TTransferModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const names[] = {"Client", "File",  "Direction", "Progress",
                                        "Rate",   "State", "Started"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

QString TTransferModel::ProgressText(const Row& row) const {
    if (row.Total < 0)
        return Bytes(row.Bytes) + " bytes";
    const int percent = row.Total == 0 ? 100 : static_cast<int>(row.Bytes * 100 / row.Total);
    return Bytes(row.Bytes) + " / " + Bytes(static_cast<std::uint64_t>(row.Total)) + " bytes (" +
           QString::number(percent) + "%)";
}

QVariant TTransferModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == PercentRole) {
        if (row.Total < 0)
            return -1;
        return row.Total == 0 ? 100 : static_cast<int>(row.Bytes * 100 / row.Total);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Client:
        return row.Client;
    case File:
        return row.File;
    case Direction:
        return row.Direction;
    case Progress:
        return ProgressText(row);
    case Rate:
        return row.Rate > 0 ? Q(eventtext::RateText(row.Rate)) : QString();
    case State:
        return row.State;
    case Started:
        return row.Started;
    default:
        return {};
    }
}

TTransferModel::Row& TTransferModel::RowFor(const TTransferInfo& info) {
    if (const auto it = index_.find(info.Id); it != index_.end())
        return rows_[static_cast<std::size_t>(it->second)];
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    Row row;
    row.Id = info.Id;
    // Client-controlled names are shown escaped, as the log shows them.
    row.Client = Q(info.Peer);
    row.File = Q(eventtext::Escaped(info.FileName));
    row.Direction =
        info.Op == TTransferOp::Read ? QStringLiteral("download") : QStringLiteral("upload");
    row.State = QStringLiteral("running");
    row.Started = QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(
                                                    info.StartTime.time_since_epoch())
                                                    .count())
                      .toString(QStringLiteral("HH:mm:ss"));
    row.SampleTime = Clock::now();
    rows_.push_back(std::move(row));
    index_[info.Id] = at;
    endInsertRows();
    return rows_.back();
}

void TTransferModel::ApplySnapshot(const std::vector<TTransferSnapshot>& running) {
    const Clock::time_point now = Clock::now();
    for (const TTransferSnapshot& s : running) {
        Row& row = RowFor(*s.Info);
        if (!row.Running)
            continue;
        row.Bytes = s.Bytes;
        row.Total = s.Total;
        const double seconds = std::chrono::duration<double>(now - row.SampleTime).count();
        if (seconds > 0.05) {
            row.Rate = static_cast<double>(s.Bytes - row.SampleBytes) / seconds;
            row.SampleBytes = s.Bytes;
            row.SampleTime = now;
        }
    }
    // One change for the whole table per tick, whatever the number of transfers.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
}

void TTransferModel::TransferStarted(const TTransferInfo& transfer) {
    RowFor(transfer);
}

void TTransferModel::TransferEnded(const TTransferInfo& transfer, const TTransferEnd& end) {
    Row& row = RowFor(transfer);
    row.Running = false;
    row.Bytes = end.Bytes;
    const double seconds = std::chrono::duration<double>(end.Duration).count();
    row.Rate = seconds > 0 ? static_cast<double>(end.Bytes) / seconds : 0;
    const TTransferOutcome& o = end.Outcome;
    const bool refused = o.Result == TTransferResult::Failed && !end.Started;
    row.State = refused ? QStringLiteral("refused") : QString::fromLatin1(ResultName(o.Result));
    if (o.ErrorCode >= 0)
        row.State +=
            ", ERROR " + QString::number(o.ErrorCode) + " " + Q(eventtext::Escaped(o.ErrorText));
    if (o.Result == TTransferResult::Complete && row.Total < 0)
        row.Total = static_cast<std::int64_t>(end.Bytes);
    const int at = index_[transfer.Id];
    emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
    Finished(transfer.Id);
}

void TTransferModel::RequestRefused(const TRefusal& refusal) {
    // An ERROR the client sent is only noted in the log: nothing was refused.
    if (!refusal.Answered)
        return;
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    Row row;
    row.Id = nextRefusalId_--;
    row.Client = Q(refusal.Peer);
    row.File = Q(eventtext::Escaped(refusal.FileName));
    row.Direction = refusal.Op == "RRQ"   ? QStringLiteral("download")
                    : refusal.Op == "WRQ" ? QStringLiteral("upload")
                                          : QString();
    row.State = "refused, ERROR " + QString::number(refusal.ErrorCode) + " " +
                Q(eventtext::Escaped(refusal.ErrorText));
    row.Started = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    row.Running = false;
    rows_.push_back(std::move(row));
    index_[rows_.back().Id] = at;
    endInsertRows();
    Finished(rows_.back().Id);
}

void TTransferModel::Finished(std::uint64_t id) {
    finished_.push_back(id);
    DropOldFinished();
}

void TTransferModel::DropOldFinished() {
    if (finished_.size() <= kMaxFinished)
        return;
    beginResetModel();
    while (finished_.size() > kMaxFinished) {
        const auto it = index_.find(finished_.front());
        finished_.pop_front();
        if (it != index_.end())
            rows_[static_cast<std::size_t>(it->second)].Id = 0;
    }
    std::erase_if(rows_, [](const Row& r) { return r.Id == 0; });
    Reindex();
    endResetModel();
}

void TTransferModel::Reindex() {
    index_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        index_[rows_[i].Id] = static_cast<int>(i);
}

std::uint64_t TTransferModel::IdAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size())
               ? rows_[static_cast<std::size_t>(row)].Id
               : 0;
}

bool TTransferModel::RunningAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) &&
           rows_[static_cast<std::size_t>(row)].Running;
}

int TTransferModel::RowOf(std::uint64_t id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? -1 : it->second;
}

} // namespace velto::ui
