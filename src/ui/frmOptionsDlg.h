#pragma once
// TOptionsDlg: the "Options..." dialog of the main window, editing the server settings
// beyond the written six (tsize, listening address, transfer port range, block-size
// cap, window-size cap, transfer limit). OK accepts only values that serve. GUI thread only.

#include <QDialog>

#include "settings/ServerSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace velto {

class TOptionsDlg : public QDialog {
    Q_OBJECT

public:
    explicit TOptionsDlg(QWidget* parent = nullptr);

    // Shows the [OPTIONS] fields of options; Options gives them back over options.
    void SetOptions(const TServerSettings& options);
    TServerSettings Options(TServerSettings options) const;

    QCheckBox* C_AnswerTsize;
    QLineEdit* C_Address;
    QLineEdit* C_PortRange;
    QSpinBox* C_BlockSizeMax;
    QSpinBox* C_MaxTransfers;
    QSpinBox* C_WindowSizeMax;
    // Says what keeps OK from accepting; empty while the values serve.
    QLabel* L_Problem;

public slots:
    void accept() override;
};

} // namespace velto
