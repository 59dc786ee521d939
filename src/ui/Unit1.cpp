#include "ui/Unit1.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "platform/FileSystem.h"
#include "server/ModuleSettings.h"
#include "server/PathConfine.h"
#include "server/TftpServMod.h"
#include "settings/ConfigObject.h"
#include "settings/ServerSettings.h"
#include "ui/Prompts.h"
#include "ui/TransferPanel.h"
#include "ui/frmOptionsDlg.h"
#include "ui/frmSelectPathDlg.h"

namespace velto {
namespace {

// Window-only state, written only when it differs from the default.
const std::string kWindowSection = "WINDOW";
const std::string kShowDetailsKey = "ShowDetails";
// The window's size when the details are first shown, and the least the operator may
// shrink it to then; without them it is 354 x 173, fixed.
constexpr int kDetailsWidth = 860, kDetailsHeight = 560;
constexpr int kDetailsMinWidth = 600, kDetailsMinHeight = 400;
constexpr int kSettingsHeight = 154, kStatusHeight = 19;
constexpr int kHintMs = 10000;
constexpr char kRootPathHint[] = "Directory path to use as the root TFTP working folder";
constexpr char kStartHint[] = "Run the TFTP server (port 69)";
constexpr char kStopHint[] = "Stop the TFTP server";

// "Stopping: 2 transfers finishing": what Start waits for after a Stop.
QString DrainingText(int transfers) {
    return QStringLiteral("Stopping: %1 transfer%2 finishing")
        .arg(transfers)
        .arg(transfers == 1 ? "" : "s");
}

QString ToQ(const std::string& s) {
    return QString::fromStdString(s);
}

void SetHint(QWidget* widget, const char* hint) {
    widget->setToolTip(QString::fromUtf8(hint));
    widget->setToolTipDuration(kHintMs);
}

// Places a label and widens it to its text when the type needs more room than the
// place gives; a right-aligned label keeps its right edge and grows to the left.
void PlaceLabel(QLabel* label, int left, int top, int width, int height) {
    const QSize hint = label->sizeHint();
    if (hint.width() > width) {
        if (label->alignment() & Qt::AlignRight)
            left -= hint.width() - width;
        width = hint.width();
    }
    label->setGeometry(left, top, width, std::max(height, hint.height()));
}

// Why the root path cannot be served, in a line for the operator; "" when it can.
QString RootProblem(const QString& typed, const std::string& root) {
    if (typed.isEmpty())
        return QStringLiteral("Type the root folder or browse for it to start the server.");
    if (fs::DirectoryExists(root))
        return {};
    const QString shown = QString::fromStdString(root.empty() ? typed.toStdString() : root);
    if (fs::FileExists(root))
        return QStringLiteral("Start needs a folder: \"%1\" is not a folder.").arg(shown);
    return QStringLiteral("Start needs an existing folder: \"%1\" does not exist.").arg(shown);
}

// The control's hint, with a second line when there is a problem to tell.
void SetHintWithProblem(QWidget* widget, const char* hint, const QString& problem) {
    QString text = QString::fromUtf8(hint);
    if (!problem.isEmpty())
        text += QLatin1Char('\n') + problem;
    if (widget->toolTip() != text)
        widget->setToolTip(text);
}

// True when the spin edit's text is a whole number; while the operator edits it may
// hold none (e.g. emptied).
bool SpinHoldsInteger(const QSpinBox* spin) {
    bool ok = false;
    spin->cleanText().toInt(&ok);
    return ok;
}

// The spin edit's value; a text that is no whole number reads as the minimum.
int SpinValue(const QSpinBox* spin) {
    return SpinHoldsInteger(spin) ? spin->value() : spin->minimum();
}

// A push button that shows a command: its caption, its enabled state and its click.
void BindButton(QPushButton* button, QAction* action) {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}

} // namespace

template <typename Fn> bool TTFTPForm::Guarded(Fn&& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        ui::ShowError(this, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ui::ShowError(this, QStringLiteral("An unexpected error occurred."));
    }
    return false;
}

TTFTPForm::TTFTPForm(const std::string& configFileName, const std::string& localPort,
                     QWidget* parent)
    : QWidget(parent), ConfigFileName(configFileName) {
    CreateControls();
    FormCreate(localPort);
}

TTFTPForm::~TTFTPForm() {
    // Nothing may look at the module while it goes.
    disconnect(idleConnection_);
    Timer1->stop();
    RouteCaughtExceptions(nullptr);
    TftpModule.reset();
}

QString TTFTPForm::StatusPanelText(int panel) const {
    return panels_[panel - 1]->text();
}

void TTFTPForm::CreateControls() {
    setObjectName(QStringLiteral("TFTPForm"));
    setWindowTitle(QString::fromUtf8(ui::kProgramTitle));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(354, 173);
    // The places below are laid out for a small type; keep it the same everywhere.
    QFont font = this->font();
    font.setPixelSize(10);
    setFont(font);

    // Every control is created with this window (or one of its children) as its Qt
    // parent, which owns it and deletes it with itself.
    Label1 = new QLabel(QStringLiteral("Root Path:"), this);
    PlaceLabel(Label1, 16, 8, 51, 13);

    C_RootPath = new QLineEdit(this);
    C_RootPath->setGeometry(17, 25, 280, 21);
    SetHint(C_RootPath, kRootPathHint);

    C_BrowseRootBtn = new QToolButton(this);
    C_BrowseRootBtn->setText(QStringLiteral("..."));
    QFont browseFont = C_BrowseRootBtn->font();
    browseFont.setBold(true);
    browseFont.setPixelSize(14);
    C_BrowseRootBtn->setFont(browseFont);
    C_BrowseRootBtn->setGeometry(304, 26, 23, 19);
    SetHint(C_BrowseRootBtn, "Browse for TFTP root directory path");

    ActionList1 = new QActionGroup(this);
    ActionList1->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    ServerStartAct = new QAction(QStringLiteral("Start Server"), ActionList1);
    ServerStartAct->setToolTip(QStringLiteral("Run the TFTP server"));
    ServerStopAct = new QAction(QStringLiteral("Stop Server"), ActionList1);
    ServerStopAct->setToolTip(QStringLiteral("Stop the TFTP server"));

    BitBtn1 = new QPushButton(this);
    BitBtn1->setGeometry(264, 56, 75, 25);
    SetHint(BitBtn1, kStartHint);
    BindButton(BitBtn1, ServerStartAct);

    BitBtn2 = new QPushButton(this);
    BitBtn2->setGeometry(264, 88, 75, 25);
    SetHint(BitBtn2, kStopHint);
    BindButton(BitBtn2, ServerStopAct);

    C_PutExisting = new QCheckBox(QStringLiteral("Put Existing file"), this);
    C_PutExisting->setGeometry(24, 64, 104, 17);
    SetHint(C_PutExisting, "Allow client put command to overwrite existing file on server");

    C_PutNew = new QCheckBox(QStringLiteral("Put new file"), this);
    C_PutNew->setGeometry(24, 88, 104, 17);
    SetHint(C_PutNew, "Allow client put command to upload a new file to the server");

    C_SupportDirTxt = new QCheckBox(QStringLiteral("Support DIR.TXT"), this);
    C_SupportDirTxt->setGeometry(24, 112, 113, 17);
    SetHint(C_SupportDirTxt,
            "Allow a client to request the file \"DIR.TXT\" which contains a list of all server "
            "files");

    Label4 = new QLabel(QStringLiteral("Max session retries:"), this);
    Label4->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PlaceLabel(Label4, 145, 56, 92, 13);

    C_Retries = new QSpinBox(this);
    C_Retries->setRange(IntSetting(&TServerSettings::BlockRetries).Min,
                        IntSetting(&TServerSettings::BlockRetries).Max);
    C_Retries->setSingleStep(1);
    C_Retries->setGeometry(146, 73, 52, 22);
    SetHint(C_Retries, "Max number of times to retry a block transfer");

    Label2 = new QLabel(QStringLiteral("Max responce time:"), this);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PlaceLabel(Label2, 145, 104, 92, 13);

    C_TimeOutSec = new QSpinBox(this);
    C_TimeOutSec->setRange(IntSetting(&TServerSettings::RxWaitTimeSec).Min,
                           IntSetting(&TServerSettings::RxWaitTimeSec).Max);
    C_TimeOutSec->setSingleStep(1);
    C_TimeOutSec->setGeometry(146, 121, 52, 22);
    SetHint(C_TimeOutSec, "Max number of seconds to wait for a client to respond");

    Label3 = new QLabel(QStringLiteral("(seconds)"), this);
    PlaceLabel(Label3, 204, 124, 46, 13);

    // In the free place under the switches, clear of the written controls.
    C_OptionsBtn = new QPushButton(QStringLiteral("Options..."), this);
    C_OptionsBtn->setGeometry(24, 132, 75, 20);
    SetHint(C_OptionsBtn,
            "Network settings: tsize, listening address, transfer ports, block size and "
            "transfer limits");
    OptionsDlg = new TOptionsDlg(this);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setGeometry(0, 154, 354, 19);
    panels_[0] = new QLabel(QStringLiteral("Sessions"), StatusBar1);
    panels_[0]->setFixedWidth(50);
    panels_[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    panels_[1] = new QLabel(StatusBar1);
    panels_[1]->setFixedWidth(50);
    panels_[1]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    panels_[1]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[2] = new QLabel(QStringLiteral("VELTO TFTP Server " VELTO_VERSION "  "), StatusBar1);
    panels_[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    listeningPanel_ = new QLabel(StatusBar1);
    listeningPanel_->setObjectName(QStringLiteral("ListeningPanel"));
    listeningPanel_->setMinimumWidth(180);
    listeningPanel_->setVisible(false);
    StatusBar1->addWidget(panels_[0]);
    StatusBar1->addWidget(panels_[1]);
    StatusBar1->addWidget(listeningPanel_);
    StatusBar1->addWidget(panels_[2], 1);

    DetailsBtn = new QPushButton(QStringLiteral("Details >>"), this);
    DetailsBtn->setObjectName(QStringLiteral("DetailsBtn"));
    DetailsBtn->setCheckable(true);
    DetailsBtn->setGeometry(264, 120, 75, 25);
    SetHint(DetailsBtn, "Show the transfers and the log below the settings");

    Timer1 = new QTimer(this);
    Timer1->setInterval(300);

    const std::pair<QObject*, const char*> names[] = {
        {Label1, "Label1"},
        {C_RootPath, "C_RootPath"},
        {C_BrowseRootBtn, "C_BrowseRootBtn"},
        {ActionList1, "ActionList1"},
        {ServerStartAct, "ServerStartAct"},
        {ServerStopAct, "ServerStopAct"},
        {BitBtn1, "BitBtn1"},
        {BitBtn2, "BitBtn2"},
        {C_PutExisting, "C_PutExisting"},
        {C_PutNew, "C_PutNew"},
        {Label2, "Label2"},
        {C_TimeOutSec, "C_TimeOutSec"},
        {Label3, "Label3"},
        {Label4, "Label4"},
        {C_Retries, "C_Retries"},
        {StatusBar1, "StatusBar1"},
        {Timer1, "Timer1"},
        {C_SupportDirTxt, "C_SupportDirTxt"},
        {C_OptionsBtn, "C_OptionsBtn"},
        {panels_[0], "StatusPanel1"},
        {panels_[1], "StatusPanel2"},
        {panels_[2], "StatusPanel3"},
    };
    for (const auto& [object, name] : names)
        object->setObjectName(QLatin1String(name));

    // The reading order: the root line, then the left column, the middle one, and the
    // buttons on the right.
    QWidget* const focusOrder[] = {C_RootPath,      C_BrowseRootBtn, C_PutExisting, C_PutNew,
                                   C_SupportDirTxt, C_OptionsBtn,    C_Retries,     C_TimeOutSec,
                                   BitBtn1,         BitBtn2,         DetailsBtn};
    for (std::size_t i = 1; i < std::size(focusOrder); ++i)
        setTabOrder(focusOrder[i - 1], focusOrder[i]);

    connect(ServerStartAct, &QAction::triggered, this,
            [this] { Guarded([this] { ServerStartActExecute(); }); });
    connect(ServerStopAct, &QAction::triggered, this,
            [this] { Guarded([this] { ServerStopActExecute(); }); });
    connect(C_BrowseRootBtn, &QToolButton::clicked, this,
            [this] { Guarded([this] { C_BrowseRootBtnClick(); }); });
    connect(C_OptionsBtn, &QPushButton::clicked, this,
            [this] { Guarded([this] { C_OptionsBtnClick(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // Commands are re-evaluated whenever the event loop runs out of work.
    idleConnection_ =
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { Guarded([this] { UpdateActions(); }); });
}

void TTFTPForm::FormCreate(const std::string& localPort) {
    TftpModule = std::make_unique<TTftpModule>();
    TftpModule->SetLocalPort(localPort);
    TransferPanel = new ui::TTransferPanel(*TftpModule, this);
    TransferPanel->setVisible(false);
    TftpModule->SetObserver(TransferPanel->Observer());
    RouteCaughtExceptions(TransferPanel->Observer());
    connect(TransferPanel, &ui::TTransferPanel::ListeningChanged, listeningPanel_,
            &QLabel::setText);
    connect(DetailsBtn, &QPushButton::toggled, this, [this](bool on) { SetDetailsShown(on); });

    ShowGeneralSettings(TServerSettings{});

    // Connected only now, so that the copy above does not write half-set controls back.
    const auto putMode = [this] { Guarded([this] { ApplySettings(); }); };
    for (QCheckBox* box : {C_PutExisting, C_PutNew, C_SupportDirTxt})
        connect(box, &QCheckBox::toggled, this, putMode);
    for (QSpinBox* spin : {C_TimeOutSec, C_Retries})
        connect(spin, &QSpinBox::textChanged, this, putMode);

    Guarded([this] { LoadSettings(ConfigFileName); });
    UpdateActions();
}

bool TTFTPForm::LoadSettings(const std::string& fileName) {
    TZqKeyValueSections store;
    if (!store.LoadFromFile(fileName))
        return false;
    // Each key absent from the file keeps what its control shows.
    TServerSettings settings = ControlSettings();
    ReadServerSettings(store, settings);
    ShowGeneralSettings(settings);
    SetDetailsShown(store.ReadBool(kWindowSection, kShowDetailsKey, DetailsShown()));
    ReadServerSettings(store, networkOptions_);
    // Values that would not serve stay out of the module; the dialog shows them.
    if (ServerSettingsProblem(networkOptions_).empty()) {
        moduleOptions_ = networkOptions_;
        ApplyListeningAddress(moduleOptions_, *TftpModule);
    }
    ApplySettings();
    return true;
}

bool TTFTPForm::SaveSettings(const std::string& fileName) {
    // What the file holds now: every section and key this window does not write is
    // kept (another program's, or a later version's).
    TZqKeyValueSections previous;
    try {
        previous.LoadFromFile(fileName);
    } catch (const std::exception&) {
        // Unreadable: the save replaces it, as before.
    }
    TZqKeyValueSections store;
    WriteServerSettings(ControlSettings(), kGeneralSection, store);
    // Written when shown, or to say "hidden" again where the file said "shown".
    if (DetailsShown() || previous.KeyExists(kWindowSection, kShowDetailsKey))
        store.WriteBool(kWindowSection, kShowDetailsKey, DetailsShown());
    WriteChangedServerSettings(networkOptions_, kOptionsSection, store, previous);
    store.AddMissing(previous);
    return store.SaveToFile(fileName);
}

void TTFTPForm::ShowGeneralSettings(const TServerSettings& settings) {
    C_PutExisting->setChecked(settings.AllowOverwrite);
    C_PutNew->setChecked(settings.AllowCreate);
    C_SupportDirTxt->setChecked(settings.SupportDirTxt);
    C_TimeOutSec->setValue(settings.RxWaitTimeSec);
    C_Retries->setValue(settings.BlockRetries);
    C_RootPath->setText(ToQ(settings.RootPath));
}

TServerSettings TTFTPForm::ControlSettings() const {
    TServerSettings settings = moduleOptions_;
    settings.AllowOverwrite = C_PutExisting->isChecked();
    settings.AllowCreate = C_PutNew->isChecked();
    settings.SupportDirTxt = C_SupportDirTxt->isChecked();
    settings.RxWaitTimeSec = SpinValue(C_TimeOutSec);
    settings.BlockRetries = SpinValue(C_Retries);
    settings.RootPath = C_RootPath->text().toStdString();
    return settings;
}

void TTFTPForm::ApplySettings() {
    if (!TftpModule)
        return;
    TServerSettings settings = ControlSettings();
    // A spin edit the operator is typing into may hold no number for a moment: the
    // module keeps the value it has.
    if (!SpinHoldsInteger(C_TimeOutSec))
        settings.RxWaitTimeSec = TftpModule->RxWaitTimeSec;
    if (!SpinHoldsInteger(C_Retries))
        settings.BlockRetries = TftpModule->BlockRetries;
    ApplyServerSettings(settings, *TftpModule);
}

void TTFTPForm::ServerStartActUpdate() {
    const bool idle = TftpModule && !TftpModule->IsBusy();
    // The folder the module would serve: the text cleaned as it cleans it.
    const QString typed = C_RootPath->text();
    const QString problem =
        idle ? RootProblem(typed, CleanRootPath(typed.toStdString())) : QString();
    ServerStartAct->setEnabled(idle && problem.isEmpty());
    // A Start greyed out for want of a root folder says why, where the operator looks.
    SetHintWithProblem(C_RootPath, kRootPathHint, problem);
    // So does a Start that waits for the transfers a Stop let finish.
    if (idle)
        draining_ = false;
    const QString draining = draining_ ? DrainingText(TftpModule->SessionCount()) : QString();
    SetHintWithProblem(BitBtn1, kStartHint, draining.isEmpty() ? problem : draining);
    SetHintWithProblem(BitBtn2, kStopHint,
                       draining.isEmpty()
                           ? QString()
                           : QStringLiteral("Already stopped: Stop again does nothing; the "
                                            "transfers end on their own"));
    const QString product = QStringLiteral("VELTO TFTP Server " VELTO_VERSION "  ");
    const QString status = draining.isEmpty() ? product : draining + QStringLiteral("  ");
    if (panels_[2]->text() != status)
        panels_[2]->setText(status);
}

void TTFTPForm::ServerStopActUpdate() {
    ServerStopAct->setEnabled(TftpModule && TftpModule->IsBusy());
}

void TTFTPForm::ServerStartActExecute() {
    SetPanel2({});
    ApplyServerSettings(ControlSettings(), *TftpModule);
    TftpModule->SetServerActive(true);
    // The module made the root absolute and clean: show the folder it serves.
    C_RootPath->setText(ToQ(TftpModule->RootPath));
    awaitingListen_ = true;
    C_RootPath->setEnabled(false);
    C_BrowseRootBtn->setEnabled(false);
    // A moment for the receiver to open its socket before the first look at it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (TftpModule->IsBusy())
        Timer1->start();
    else
        ReportListenFailure();
}

void TTFTPForm::ServerStopActExecute() {
    // A Stop while transfers finish has nothing left to stop.
    if (draining_)
        return;
    Timer1->stop();
    awaitingListen_ = false;
    TftpModule->SetServerActive(false);
    draining_ = TftpModule->IsBusy();
    C_RootPath->setEnabled(true);
    C_BrowseRootBtn->setEnabled(true);
    SetPanel2({});
    // With the details shown, the count and the list go on while transfers drain.
    if (DetailsShown() && TftpModule->IsBusy()) {
        SetPanel2(QString::number(TftpModule->SessionCount()));
        Timer1->start();
    }
}

void TTFTPForm::Timer1Timer() {
    Timer1->stop();
    if (!TftpModule)
        return;
    Guarded([this] {
        SetPanel2(TftpModule->IsBusy() ? QString::number(TftpModule->SessionCount()) : QString());
    });
    if (DetailsShown())
        Guarded([this] { TransferPanel->Refresh(); });
    bool busy = true;
    Guarded([this, &busy] {
        busy = TftpModule->IsBusy();
        if (busy)
            Timer1->start();
    });
    if (!busy)
        Guarded([this] { ReportListenFailure(); });
}

void TTFTPForm::C_BrowseRootBtnClick() {
    if (!SelPathDlg)
        return;
    SelPathDlg->SetSelectedPath(C_RootPath->text().toStdString());
    if (SelPathDlg->exec() == QDialog::Accepted)
        C_RootPath->setText(ToQ(SelPathDlg->GetSelectedPath()));
}

void TTFTPForm::C_OptionsBtnClick() {
    OptionsDlg->SetOptions(networkOptions_);
    if (OptionsDlg->exec() != QDialog::Accepted)
        return;
    networkOptions_ = OptionsDlg->Options(networkOptions_);
    moduleOptions_ = networkOptions_;
    ApplySettings();
    ApplyListeningAddress(moduleOptions_, *TftpModule);
}

void TTFTPForm::FormCloseQuery(bool& canClose) {
    canClose = true;
    if (!Guarded([this] { SaveSettings(ConfigFileName); }))
        canClose = false;
}

void TTFTPForm::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}

void TTFTPForm::UpdateActions() {
    ServerStartActUpdate();
    ServerStopActUpdate();
}

void TTFTPForm::ReportListenFailure() {
    // Runs once per Start, when the module is first seen idle after it.
    if (!awaitingListen_)
        return;
    awaitingListen_ = false;
    const std::string reason = TftpModule->ListenError();
    if (reason.empty())
        return;
    // The server never listened: back to the idle state, then say why.
    Timer1->stop();
    C_RootPath->setEnabled(true);
    C_BrowseRootBtn->setEnabled(true);
    SetPanel2({});
    ui::ShowError(this, ToQ(reason));
}

void TTFTPForm::SetPanel2(const QString& text) {
    panels_[1]->setText(text);
}

bool TTFTPForm::DetailsShown() const {
    return detailsShown_;
}

void TTFTPForm::SetDetailsShown(bool shown) {
    const bool change = shown != detailsShown_;
    detailsShown_ = shown;
    DetailsBtn->setChecked(shown);
    DetailsBtn->setText(shown ? QStringLiteral("Details <<") : QStringLiteral("Details >>"));
    listeningPanel_->setVisible(shown);
    if (change) {
        // The settings keep their places; with the details the window grows below and to
        // the right of them, and may be resized and maximised, the details taking the
        // room. Changing the frame's buttons hides a shown window: show it again.
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowMaximizeButtonHint, shown);
        setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, !shown);
        if (shown) {
            setMinimumSize(kDetailsMinWidth, kDetailsMinHeight);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            resize(kDetailsWidth, kDetailsHeight);
        } else {
            setWindowState(windowState() & ~Qt::WindowMaximized);
            setFixedSize(354, 173);
        }
        if (visible)
            show();
    }
    PlaceDetails();
    if (TransferPanel) {
        TransferPanel->setVisible(shown);
        if (shown)
            TransferPanel->Refresh();
    }
}

void TTFTPForm::PlaceDetails() {
    StatusBar1->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
    if (TransferPanel)
        TransferPanel->setGeometry(0, kSettingsHeight, width(),
                                   height() - kSettingsHeight - kStatusHeight);
}

void TTFTPForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceDetails();
}

} // namespace velto
