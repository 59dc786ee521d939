#include "ui/frmSelectPathDlg.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include "platform/FileSystem.h"
#include "platform/WindowsPath.h"
#include "ui/Prompts.h"

namespace velto {

TSelPathDlg* SelPathDlg = nullptr;

namespace {

// Every entry of the tree is a folder and gets the folder icon. Qt's own provider
// chooses icons by content type, which it reads from the file: such a read can block
// for good (/proc/kmsg) and, on the window's thread, hang the window. This one reads
// nothing. Called from the model's loading thread too: it hands out copies of one
// icon made beforehand.
class FolderIconProvider : public QAbstractFileIconProvider {
public:
    FolderIconProvider() : folder_(QApplication::style()->standardIcon(QStyle::SP_DirIcon)) {}
    QIcon icon(IconType) const override { return folder_; }
    QIcon icon(const QFileInfo&) const override { return folder_; }
    QString type(const QFileInfo&) const override { return QStringLiteral("Folder"); }

private:
    const QIcon folder_;
};

// The top of the tree: "/", or on Windows the model's own top, the list of drives.
QString TreeRoot() {
    return fs::WindowsNames() ? QString() : QStringLiteral("/");
}

bool IsFullPath(const std::string& path) {
    if (fs::WindowsNames())
        return winpath::RootLength(path) > 0;
    return !path.empty() && path.front() == '/';
}

// Names are UTF-8 inside the program; a std::filesystem path made from a plain string
// would read it in the system's code page on Windows.
std::filesystem::path FileSystemPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// The controls are owned by the dialog as their Qt parent; the model and its icon
// provider by the dialog's members, so that they go in a known order.
TSelPathDlg::TSelPathDlg(QWidget* parent)
    : QDialog(parent), ShellTreeView1(new QTreeView(this)), Label1(new QLabel(this)),
      BitBtn1(new QPushButton(QStringLiteral("New Path"), this)),
      BitBtn2(new QPushButton(QStringLiteral("OK"), this)),
      BitBtn3(new QPushButton(QStringLiteral("Cancel"), this)),
      icons_(std::make_unique<FolderIconProvider>()), model_(std::make_unique<QFileSystemModel>()) {
    setObjectName(QStringLiteral("SelPathDlg"));
    setWindowTitle(QStringLiteral("Select Path"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(431, 248);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    setFont(font);

    // Hidden folders are shown too: a root path typed by the operator may lie in one,
    // and the tree must be able to select it.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    model_->setOption(QFileSystemModel::DontWatchForChanges);
    model_->setIconProvider(icons_.get());
    model_->setRootPath(TreeRoot());

    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(7, 5);

    ShellTreeView1->setObjectName(QStringLiteral("ShellTreeView1"));
    ShellTreeView1->setGeometry(2, 26, 423, 187);
    ShellTreeView1->setModel(model_.get());
    ShellTreeView1->setHeaderHidden(true);
    for (int column = 1; column < model_->columnCount(); ++column)
        ShellTreeView1->hideColumn(column);
    ShellTreeView1->setIndentation(19);
    ShellTreeView1->setRootIsDecorated(false);
    ShellTreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(ShellTreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { ShellTreeView1Change(); });
    // The folders above a selection made by path are listed afterwards, and their
    // entries push it down, out of sight.
    for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model_.get(), signal, this, [this] { KeepSelectionInView(); });
    connect(model_.get(), &QAbstractItemModel::layoutChanged, this,
            [this] { KeepSelectionInView(); });
    // Scrolling by hand (wheel, bar, keys on the bar) ends the care.
    connect(ShellTreeView1->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { keepInView_ = QPersistentModelIndex(); });

    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(24, 218, 75, 25);
    BitBtn1->setAutoDefault(false);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });

    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(256, 220, 75, 25);
    BitBtn2->setDefault(true);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::accept);

    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setGeometry(344, 220, 75, 25);
    BitBtn3->setAutoDefault(false);
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::reject);

    setTabOrder(ShellTreeView1, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);

    // The tree starts with its root opened one level and selected.
    const QModelIndex root = model_->index(TreeRoot());
    ShellTreeView1->setCurrentIndex(root);
    ShellTreeView1->expand(root);
}

TSelPathDlg::~TSelPathDlg() {
    if (SelPathDlg == this)
        SelPathDlg = nullptr;
    // The view, and the index kept in view, let go of the model, quietly, before the
    // model goes.
    ShellTreeView1->selectionModel()->disconnect(this);
    ShellTreeView1->setModel(nullptr);
    keepInView_ = QPersistentModelIndex();
}

void TSelPathDlg::SetSelectedPath(const std::string& path) {
    if (!IsFullPath(path) || !fs::DirectoryExists(path))
        return;
    SelectFolder(QString::fromStdString(path));
}

std::string TSelPathDlg::GetSelectedPath() const {
    const std::string path = SelectedFolderPath();
    const std::string target = ResolveShortcut(path);
    return target.empty() ? path : target;
}

std::string TSelPathDlg::ResolveShortcut(const std::string& path) {
    namespace stdfs = std::filesystem;
    std::error_code ec;
    if (path.empty() || !stdfs::is_symlink(FileSystemPath(path), ec))
        return {};
    const stdfs::path target = stdfs::canonical(FileSystemPath(path), ec);
    if (ec)
        return {};
    return Utf8Of(target);
}

void TSelPathDlg::showEvent(QShowEvent* event) {
    adjustPosition(parentWidget());
    QDialog::showEvent(event);
    KeepSelectionInView();
}

void TSelPathDlg::ShellTreeView1Change() {
    if (keepInView_ != ShellTreeView1->currentIndex())
        keepInView_ = QPersistentModelIndex();
    // A long path keeps its start and its end within the dialog; the tooltip holds it
    // whole.
    const QString path = QString::fromStdString(SelectedFolderPath());
    const int room = width() - 2 * Label1->x();
    Label1->setText(Label1->fontMetrics().elidedText(path, Qt::ElideMiddle, room));
    Label1->setToolTip(path);
    Label1->adjustSize();
}

void TSelPathDlg::KeepSelectionInView() {
    if (!keepInView_.isValid() || scrollQueued_)
        return;
    // Once the burst of model changes has been taken in by the view.
    scrollQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        scrollQueued_ = false;
        if (keepInView_.isValid() && keepInView_ == ShellTreeView1->currentIndex())
            ShellTreeView1->scrollTo(keepInView_);
    });
}

void TSelPathDlg::BitBtn1Click() {
    const std::optional<QString> text = ui::InputText(this, QStringLiteral("Create Directory Path"),
                                                      QStringLiteral("Enter Path Name"));
    if (!text || text->isEmpty())
        return;
    // The name may hold several levels, separated by either kind of slash.
    QString name = *text;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString fullPath =
        QDir::cleanPath(QString::fromStdString(SelectedFolderPath()) + QLatin1Char('/') + name);
    if (!fs::ForceDirectories(fullPath.toStdString())) {
        ui::ShowError(this, QStringLiteral("Unable to create new directory path!"));
        return;
    }
    if (!SelectFolder(fullPath))
        ui::ShowError(this, QStringLiteral("Cannot select the folder \"%1\"").arg(fullPath));
}

std::string TSelPathDlg::SelectedFolderPath() const {
    const QModelIndex current = ShellTreeView1->currentIndex();
    if (!current.isValid())
        return {};
    return QDir::toNativeSeparators(model_->filePath(current)).toStdString();
}

bool TSelPathDlg::SelectFolder(const QString& path) {
    // index() builds the nodes along the path at once, so this works before the
    // model's background loading has reached the folder.
    const QModelIndex index = model_->index(QDir::cleanPath(path));
    if (!index.isValid())
        return false;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        ShellTreeView1->expand(parent);
    ShellTreeView1->setCurrentIndex(index);
    ShellTreeView1->scrollTo(index);
    keepInView_ = index;
    return true;
}

} // namespace velto
