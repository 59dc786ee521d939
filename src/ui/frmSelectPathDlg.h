#pragma once
// TSelPathDlg: the modal folder dialog. A folders-only tree of the file system from
// "/" down (from the drives on Windows), the selected folder's path above it, and
// "New Path" to create a folder (with missing parents) below the selection. A
// selected symbolic link gives its target. GUI thread only.

#include <memory>
#include <string>

#include <QDialog>
#include <QPersistentModelIndex>

class QAbstractFileIconProvider;
class QFileSystemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QShowEvent;
class QTreeView;

namespace velto {

class TSelPathDlg : public QDialog {
    Q_OBJECT

public:
    explicit TSelPathDlg(QWidget* parent = nullptr);
    ~TSelPathDlg() override;

    // Selects the folder the path names and opens the levels above it; a path that
    // names no folder is ignored and the selection stays.
    void SetSelectedPath(const std::string& path);
    // The selected folder's path, or the link's target when it is a symbolic link;
    // "" with nothing selected.
    std::string GetSelectedPath() const;
    // The fully resolved target of a symbolic link; "" for anything else or a link
    // that cannot be resolved.
    static std::string ResolveShortcut(const std::string& path);

    QTreeView* ShellTreeView1;
    QLabel* Label1;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;

protected:
    // Centres the dialog over its parent on every showing, not only the first.
    void showEvent(QShowEvent* event) override;

private:
    void ShellTreeView1Change();
    void BitBtn1Click();

    std::string SelectedFolderPath() const;
    bool SelectFolder(const QString& path);
    // Scrolls the selection made by SelectFolder back into view once the model has
    // had its say (folders above it are listed after it was selected).
    void KeepSelectionInView();

    // The folder SelectFolder selected, kept in view until the operator moves or
    // scrolls; invalid when there is none.
    QPersistentModelIndex keepInView_;
    bool scrollQueued_ = false;
    // The model's loading thread calls the icon provider: the model goes first.
    std::unique_ptr<QAbstractFileIconProvider> icons_;
    std::unique_ptr<QFileSystemModel> model_;
};

// The one folder dialog of the program, set while it exists.
extern TSelPathDlg* SelPathDlg;

} // namespace velto
