#pragma once
// TTFTPForm: the main window. It owns the server module, edits the module's six
// settings, starts and stops it, shows the session count while it is busy, lets the
// operator browse for the root folder and keeps the settings in a file.
// GUI thread only.

#include <memory>
#include <string>

#include <QWidget>

#include "settings/ServerSettings.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QCloseEvent;
class QResizeEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTimer;
class QToolButton;

namespace velto {

class TTftpModule;
namespace ui {
class TTransferPanel;
}
class TOptionsDlg;

class TTFTPForm : public QWidget {
    Q_OBJECT

public:
    // configFileName: the settings file, loaded now and written at close. localPort:
    // the UDP port the server listens on ("69"; "0" lets the system choose).
    TTFTPForm(const std::string& configFileName, const std::string& localPort,
              QWidget* parent = nullptr);
    ~TTFTPForm() override;

    TTftpModule& Module() { return *TftpModule; }
    // The text of a status bar panel, 1 to 3 from the left.
    QString StatusPanelText(int panel) const;

    QLabel* Label1;
    QLineEdit* C_RootPath;
    QToolButton* C_BrowseRootBtn;
    QActionGroup* ActionList1;
    QAction* ServerStartAct;
    QAction* ServerStopAct;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QCheckBox* C_PutExisting;
    QCheckBox* C_PutNew;
    QLabel* Label2;
    QSpinBox* C_TimeOutSec;
    QLabel* Label3;
    QLabel* Label4;
    QSpinBox* C_Retries;
    QStatusBar* StatusBar1;
    QTimer* Timer1;
    QCheckBox* C_SupportDirTxt;
    // Beyond the settings: the "Details" toggle that grows the window below them into
    // the transfer list and log, and the status bar's listening address.
    QPushButton* DetailsBtn;
    ui::TTransferPanel* TransferPanel = nullptr;
    void SetDetailsShown(bool shown);
    bool DetailsShown() const;
    // Beyond the written controls: opens the dialog of the settings in [OPTIONS].
    QPushButton* C_OptionsBtn;
    TOptionsDlg* OptionsDlg;
    // The settings of [OPTIONS], as loaded or last accepted in the dialog (the other
    // fields are unused here: the controls hold them).
    const TServerSettings& NetworkOptions() const { return networkOptions_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void FormCreate(const std::string& localPort);
    void ServerStartActUpdate();
    void ServerStartActExecute();
    void ServerStopActUpdate();
    void ServerStopActExecute();
    void Timer1Timer();
    void C_BrowseRootBtnClick();
    void C_OptionsBtnClick();
    // Hands the settings to the module (ModuleSettings.h); the listening address goes
    // separately, when it was loaded or set in the dialog (it counts from the next Start).
    void ApplySettings();
    void FormCloseQuery(bool& canClose);
    bool SaveSettings(const std::string& fileName);
    bool LoadSettings(const std::string& fileName);
    // The server settings the module takes: the controls' six over the [OPTIONS] that
    // serve.
    TServerSettings ControlSettings() const;
    void ShowGeneralSettings(const TServerSettings& settings);

    void UpdateActions();
    // The status bar at the bottom and the details filling the room above it.
    void PlaceDetails();
    void ReportListenFailure();
    void SetPanel2(const QString& text);
    // Runs a handler; what it throws is shown to the operator and the window goes on.
    // False when it threw.
    template <typename Fn> bool Guarded(Fn&& handler);

    std::unique_ptr<TTftpModule> TftpModule;
    std::string ConfigFileName;
    TServerSettings networkOptions_;
    // The last [OPTIONS] that could serve: those the module has.
    TServerSettings moduleOptions_;
    QLabel* panels_[3] = {};
    QLabel* listeningPanel_ = nullptr;
    // Set by a Start that went through, until the module is seen idle again: the
    // moment to tell whether its receiver could listen at all.
    bool awaitingListen_ = false;
    // Set by a Stop that left transfers running, until the module is idle: Start waits,
    // and Start, Stop and the status bar say so.
    bool draining_ = false;
    bool detailsShown_ = false;
    QMetaObject::Connection idleConnection_;
};

} // namespace velto
