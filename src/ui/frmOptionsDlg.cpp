/*
 * Builds a form for six server settings and carries them between a TServerSettings and the
 * controls. SetOptions fills the controls, the operator edits them, and Options reads them back on
 * top of a settings value supplied by the caller. OK goes through accept, which closes the dialog
 * only when ServerSettingsProblem returns an empty text. Cancel closes it without that check and
 * leaves the edits in the controls, so SetOptions has to run before the next showing if they are
 * to be dropped.
 */
#include "ui/frmOptionsDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

namespace velto {

TOptionsDlg::TOptionsDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("OptionsDlg"));
    setWindowTitle(QStringLiteral("Options"));

    // Every control is owned by this dialog through Qt's parent chain.
    C_AnswerTsize = new QCheckBox(QStringLiteral("Answer the tsize option (file size)"), this);
    C_AnswerTsize->setObjectName(QStringLiteral("C_AnswerTsize"));
    C_AnswerTsize->setToolTip(
        QStringLiteral("Tell clients the size of the file; UEFI network boot needs it"));
    C_Address = new QLineEdit(this);
    C_Address->setObjectName(QStringLiteral("C_Address"));
    C_Address->setPlaceholderText(QStringLiteral("all IPv4 addresses"));
    C_Address->setToolTip(QStringLiteral(
        "The local address to listen on: an IPv4 or IPv6 address; \"::\" takes both"));
    C_PortRange = new QLineEdit(this);
    C_PortRange->setObjectName(QStringLiteral("C_PortRange"));
    C_PortRange->setPlaceholderText(QStringLiteral("any free port"));
    C_PortRange->setToolTip(QStringLiteral("Ports for the transfers, as LO:HI (for firewalls)"));
    C_BlockSizeMax = new QSpinBox(this);
    C_BlockSizeMax->setObjectName(QStringLiteral("C_BlockSizeMax"));
    // The limits come from the settings' own table, so the spin box cannot hold a block size
    // outside the range given there.
    const TIntSetting& blockSizeMax = IntSetting(&TServerSettings::BlockSizeMax);
    C_BlockSizeMax->setRange(blockSizeMax.Min, blockSizeMax.Max);
    C_BlockSizeMax->setToolTip(
        QStringLiteral("A larger block size asked by a client is granted this one"));
    C_MaxTransfers = new QSpinBox(this);
    C_MaxTransfers->setObjectName(QStringLiteral("C_MaxTransfers"));
    const TIntSetting& maxTransfers = IntSetting(&TServerSettings::MaxTransfers);
    C_MaxTransfers->setRange(maxTransfers.Min, maxTransfers.Max);
    // Qt shows this text in place of the number when the value equals the minimum, so the wording
    // fits only while the table's Min for this setting is 0.
    C_MaxTransfers->setSpecialValueText(QStringLiteral("no limit"));
    C_MaxTransfers->setToolTip(
        QStringLiteral("Transfers at once; more are refused as busy (0: no limit)"));
    C_WindowSizeMax = new QSpinBox(this);
    C_WindowSizeMax->setObjectName(QStringLiteral("C_WindowSizeMax"));
    const TIntSetting& windowSizeMax = IntSetting(&TServerSettings::WindowSizeMax);
    C_WindowSizeMax->setRange(windowSizeMax.Min, windowSizeMax.Max);
    C_WindowSizeMax->setSpecialValueText(QStringLiteral("not granted"));
    C_WindowSizeMax->setToolTip(QStringLiteral(
        "Blocks a client may ask to receive before each acknowledgement (the windowsize "
        "option); a larger request is granted this one (0: not granted)"));
    L_Problem = new QLabel(this);
    L_Problem->setObjectName(QStringLiteral("L_Problem"));
    L_Problem->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(C_AnswerTsize);
    form->addRow(QStringLiteral("Listen on address:"), C_Address);
    form->addRow(QStringLiteral("Transfer port range:"), C_PortRange);
    form->addRow(QStringLiteral("Largest block size:"), C_BlockSizeMax);
    form->addRow(QStringLiteral("Largest window (blocks):"), C_WindowSizeMax);
    form->addRow(QStringLiteral("Transfers at once:"), C_MaxTransfers);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("Buttons"));
    // Leads to the override below, so a press of OK is checked before the dialog can close.
    connect(buttons, &QDialogButtonBox::accepted, this, &TOptionsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TOptionsDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Changes take effect at the next Start."), this));
    layout->addWidget(L_Problem);
    layout->addWidget(buttons);

    // Comes last because it writes to every control and to L_Problem; the spin boxes also need
    // their ranges by then, as setValue clamps to them.
    SetOptions(TServerSettings{});
}

// A number outside its spin box's range is clamped, so Options may give back a different one than
// was set. Clearing L_Problem removes the message of an earlier refused OK.
void TOptionsDlg::SetOptions(const TServerSettings& options) {
    C_AnswerTsize->setChecked(options.AnswerTsize);
    C_Address->setText(QString::fromStdString(options.Address));
    C_PortRange->setText(QString::fromStdString(options.PortRange));
    C_BlockSizeMax->setValue(options.BlockSizeMax);
    C_MaxTransfers->setValue(options.MaxTransfers);
    C_WindowSizeMax->setValue(options.WindowSizeMax);
    L_Problem->clear();
}

// Works on its own copy: fields without a control here return as the caller passed them. Blanks
// around the two texts are dropped, so " ::1 " gives "::1", and a field of blanks gives an empty
// string.
TServerSettings TOptionsDlg::Options(TServerSettings options) const {
    options.AnswerTsize = C_AnswerTsize->isChecked();
    options.Address = C_Address->text().trimmed().toStdString();
    options.PortRange = C_PortRange->text().trimmed().toStdString();
    options.BlockSizeMax = C_BlockSizeMax->value();
    options.MaxTransfers = C_MaxTransfers->value();
    options.WindowSizeMax = C_WindowSizeMax->value();
    return options;
}

void TOptionsDlg::accept() {
    // The fields not edited here are at their defaults for this check, so values the main window
    // holds for them play no part in the result.
    const std::string problem = ServerSettingsProblem(Options(TServerSettings{}));
    if (!problem.empty()) {
        L_Problem->setText(QString::fromStdString(problem));
        // Returning before QDialog::accept keeps the dialog open with the entries as typed, ready
        // to be corrected.
        return;
    }
    QDialog::accept();
}

} // namespace velto
