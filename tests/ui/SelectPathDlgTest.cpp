// The folder dialog on the real file system: selecting a folder by path, following
// symbolic links, creating folders with "New Path", and how the modal dialog ends.
#include <filesystem>
#include <optional>

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QAbstractItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "UiTestSupport.h"
#include "ui/frmSelectPathDlg.h"

using namespace velto;
using namespace velto::uitest;
namespace stdfs = std::filesystem;

// Runs the folder dialog against a small tree of folders, files and links that initTestCase builds
// once in a temporary folder. Each test makes its own dialog, but the tree is shared and grows, so
// tests that create folders work under names of their own. The tree view is filled in the
// background, so tests that look at its rows run the event loop until the rows have arrived. The
// modal test must set its timers before exec(), which returns only once the dialog has ended.
class SelectPathDlgTest : public QObject {
    Q_OBJECT

private:
    // mkpath() creates missing parents and accepts a folder that already exists, so a test may
    // call this again just to get the path.
    QString Make(const QString& relative) {
        const QString path = dir_.filePath(relative);
        QDir().mkpath(path);
        return path;
    }
    // Resolves every link in the path, those leading to the temporary folder included. canonical()
    // throws when the path does not exist, so this is only for entries already created.
    QString Canonical(const QString& relative) {
        return QString::fromStdString(stdfs::canonical(Std(dir_.filePath(relative))).string());
    }

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        StartMainThreadService();
        QVERIFY(dir_.isValid());
        Make("plain/inner");
        Make(".hidden/deep");
        WriteBytes(dir_.filePath("file.txt"), "x");
        stdfs::create_directory_symlink(Std(dir_.filePath("plain/inner")),
                                        Std(dir_.filePath("link")));
        // A link to a link: chain leads to link, which leads to plain/inner, so resolving must go
        // on past the first step.
        stdfs::create_directory_symlink(Std(dir_.filePath("link")), Std(dir_.filePath("chain")));
        // Nothing creates "gone", and a symbolic link can be made without its target.
        stdfs::create_symlink(Std(dir_.filePath("gone")), Std(dir_.filePath("dangling")));
    }
    void cleanupTestCase() { StopMainThreadService(); }

    void startsAtTheRoot() {
        TSelPathDlg dlg;
        QCOMPARE(dlg.GetSelectedPath(), std::string("/"));
        QCOMPARE(dlg.Label1->text(), QString("/"));
        QCOMPARE(dlg.windowTitle(), QString("Select Path"));
        QCOMPARE(dlg.size(), QSize(431, 248));
        // The "enter" case of modalShowEnds relies on this: Enter presses the default button.
        QVERIFY(dlg.BitBtn2->isDefault());
    }

    void setSelectedPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("selected"); // relative to the temp folder; "" = unchanged
        QTest::newRow("folder") << "plain"
                                << "plain";
        QTest::newRow("nested folder") << "plain/inner"
                                       << "plain/inner";
        QTest::newRow("trailing slash") << "plain/inner/"
                                        << "plain/inner";
        // The folder is reached by its path even though a parent has a name starting with a dot.
        QTest::newRow("inside a hidden folder") << ".hidden/deep"
                                                << ".hidden/deep";
        QTest::newRow("a file") << "file.txt"
                                << "";
        QTest::newRow("missing") << "nothing/here"
                                 << "";
    }
    void setSelectedPath() {
        QFETCH(QString, path);
        QFETCH(QString, selected);
        TSelPathDlg dlg;
        const std::string before = dirPath("plain");
        // Starts from a folder other than "/", so a refused path that leaves the selection alone
        // can be told from one that resets it to the root.
        dlg.SetSelectedPath(before);
        dlg.SetSelectedPath(Std(dir_.filePath(path)));
        const std::string expected = selected.isEmpty() ? before : dirPath(selected);
        QCOMPARE(dlg.GetSelectedPath(), expected);
        QCOMPARE(dlg.Label1->text(), QString::fromStdString(expected));
    }

    void setSelectedPathIgnoresWhatNamesNoFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("relative") << "plain";
        // The escape ends before the "s", which is no hex digit, so the name starts with the
        // single control character 1.
        QTest::newRow("malformed") << "/no\x01such//..//x";
    }
    void setSelectedPathIgnoresWhatNamesNoFolder() {
        QFETCH(QString, path);
        TSelPathDlg dlg;
        dlg.SetSelectedPath(Std(path));
        QCOMPARE(dlg.GetSelectedPath(), std::string("/"));
    }

    void resolveShortcut_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target"); // relative; "" = no target
        QTest::newRow("link to a folder") << "link"
                                          << "plain/inner";
        QTest::newRow("link to a link") << "chain"
                                        << "plain/inner";
        // An empty result means "not a link that leads to a folder", so an existing plain folder
        // gives it just as a missing path does.
        QTest::newRow("plain folder") << "plain"
                                      << "";
        QTest::newRow("plain file") << "file.txt"
                                    << "";
        QTest::newRow("dangling link") << "dangling"
                                       << "";
        QTest::newRow("missing") << "nothing"
                                 << "";
    }
    void resolveShortcut() {
        QFETCH(QString, path);
        QFETCH(QString, target);
        // Canonical() is called only when a target is expected, because it would throw for an
        // empty or missing one.
        const std::string expected = target.isEmpty() ? std::string() : Std(Canonical(target));
        QCOMPARE(TSelPathDlg::ResolveShortcut(Std(dir_.filePath(path))), expected);
    }

    void selectedLinkGivesItsTarget() {
        TSelPathDlg dlg;
        dlg.SetSelectedPath(Std(dir_.filePath("link")));
        // The label keeps the path as it was selected; only GetSelectedPath() goes through the
        // link.
        QCOMPARE(dlg.Label1->text(), dir_.filePath("link"));
        QCOMPARE(dlg.GetSelectedPath(), Std(Canonical("plain/inner")));
    }

    // Listing a folder never opens its files: a file's type needs no content, and a
    // read can block for good (/proc/kmsg).
    void listingOpensNoFile() {
        const QString folder = Make("contents");
        Make("contents/sub");
        // No extension: only their content could tell their type.
        WriteBytes(folder + "/data", QByteArray("\x7f"
                                                "ELF\x02\x01\x01",
                                                7));
        WriteBytes(folder + "/script", "#!/bin/sh\n");
        WriteBytes(folder + "/page", "<html><body></body></html>\n");
        // With IN_NONBLOCK the read loop below ends once the queue is empty, instead of waiting
        // for another event.
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(fd >= 0);
        // The watch is added after the files are written, so the test's own opening of them is not
        // recorded.
        QVERIFY(inotify_add_watch(fd, Std(folder).c_str(), IN_OPEN | IN_ACCESS) >= 0);

        TSelPathDlg dlg;
        dlg.show();
        dlg.SetSelectedPath(Std(folder));
        const QModelIndex current = dlg.ShellTreeView1->currentIndex();
        dlg.ShellTreeView1->expand(current);
        QAbstractItemModel* model = dlg.ShellTreeView1->model();
        // The folder holds three files and one subfolder; a count of 1 means that the listing has
        // arrived and that the files are left out of it.
        QVERIFY(RunUntil([&] { return model->rowCount(current) == 1; }));
        // Gives any work that follows the listing time to open a file before the events are read.
        RunFor(300);

        QStringList opened;
        // The buffer is read through inotify_event pointers, so it needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Listing has to open folders, and those events carry IN_ISDIR. A len above 0
                // means the event names an entry inside the watched folder.
                if (!(event->mask & IN_ISDIR) && event->len > 0)
                    opened.append(QString::fromUtf8(event->name));
                // Events vary in size: a 16-byte header, then len bytes of padded name. With a len
                // of 16 the next event starts 32 bytes further on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        close(fd);
        opened.removeDuplicates();
        QCOMPARE(opened, QStringList());
    }

    // As root, /proc/kmsg can be opened, and a read of it waits for kernel messages
    // that may never come: opening /proc must leave the window answering and closing.
    void procKeepsTheWindowAnswering() {
        if (geteuid() != 0 || access("/proc/kmsg", R_OK) != 0)
            QSKIP("needs root, for whom /proc/kmsg is readable");
        // Declared outside the block below, so it also covers the dialog's destruction, which
        // could hang on a blocked read just as the listing could.
        HangGuard guard("the folder dialog showing /proc", 20000);
        {
            TSelPathDlg dlg;
            dlg.show();
            dlg.SetSelectedPath("/proc");
            const QModelIndex current = dlg.ShellTreeView1->currentIndex();
            dlg.ShellTreeView1->expand(current);
            QAbstractItemModel* model = dlg.ShellTreeView1->model();
            int ticks = 0;
            QTimer tick;
            connect(&tick, &QTimer::timeout, [&] { ++ticks; });
            // Started before the listing is awaited, so a stall of the event loop at any point
            // costs ticks.
            tick.start(20);
            QVERIFY(RunUntil([&] { return model->rowCount(current) > 0; }));
            RunFor(500);
            // 500 ms at one tick per 20 ms gives about 25. Asking for 10 leaves room for a slow
            // machine but not for a loop that is blocked.
            QVERIFY(ticks >= 10);
        }
    }

    // The folder named is selected before its parents have been listed; their other
    // entries arrive later and would push it out of sight. Once they are in, the tree
    // shows the selection, whether the dialog was shown before or after the selection.
    void selectionInViewOnceParentsAreListed_data() {
        QTest::addColumn<bool>("shownFirst");
        QTest::newRow("selected, then shown") << false;
        QTest::newRow("shown, then selected") << true;
    }
    void selectionInViewOnceParentsAreListed() {
        QFETCH(bool, shownFirst);
        // Each row gets a crowd of its own, so the second does not begin with a folder that the
        // first has already listed.
        const QString crowd = shownFirst ? "crowd1" : "crowd2";
        // The number is padded to two digits, giving a00 to a59, so the names sort in the order of
        // their numbers and all come before "zz".
        for (int i = 0; i < 60; ++i)
            Make(QStringLiteral("%1/a%2").arg(crowd).arg(i, 2, 10, QLatin1Char('0')));
        const QString target = Make(crowd + "/zz/target");
        TSelPathDlg dlg;
        if (shownFirst)
            dlg.show();
        dlg.SetSelectedPath(Std(target));
        dlg.show();
        QTreeView* tree = dlg.ShellTreeView1;
        // The selection is "target", its parent is "zz" and the parent of that is the crowd
        // folder, whose 60 entries and "zz" make the 61 rows awaited.
        const QModelIndex crowdIndex = tree->currentIndex().parent().parent();
        QVERIFY(RunUntil([&] { return tree->model()->rowCount(crowdIndex) == 61; }));
        // The listed rows are sorted a moment later, which moves the selection down:
        // "zz" comes last once they are.
        QVERIFY(RunUntil(
            [&] { return tree->model()->index(60, 0, crowdIndex).data().toString() == "zz"; }));
        const auto inView = [&] {
            // contains() asks for the whole row, so a selection cut off by the edge of the view
            // does not count.
            return tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()));
        };
        QVERIFY2(RunUntil(inView, 3000),
                 qPrintable(QStringLiteral("selection at y %1, view height %2")
                                .arg(tree->visualRect(tree->currentIndex()).y())
                                .arg(tree->viewport()->height())));
        QCOMPARE(dlg.GetSelectedPath(), Std(target));
    }

    // A path longer than the dialog is wide keeps both ends, with the middle left out;
    // its tooltip holds it whole.
    void longPathElidedInTheMiddle() {
        const QString segment(40, QLatin1Char('d'));
        // Eight names of 40 characters with their slashes make 327, and "/last-folder" adds 12,
        // which is far more than fits in a dialog 431 pixels wide. Each name by itself stays
        // within the usual limit of 255.
        const QString path = Make(QStringList(8, segment).join(QLatin1Char('/')) + "/last-folder");
        TSelPathDlg dlg;
        dlg.show();
        dlg.SetSelectedPath(Std(path));
        // Only the label is shortened; the selected path stays whole.
        QCOMPARE(dlg.GetSelectedPath(), Std(path));
        const QString shown = dlg.Label1->text();
        QVERIFY2(dlg.Label1->geometry().right() < dlg.width(), qPrintable(shown));
        // U+2026 is the ellipsis character that stands for the part left out.
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY2(shown.startsWith(path.left(8)), qPrintable(shown));
        QVERIFY2(shown.endsWith("last-folder"), qPrintable(shown));
        QCOMPARE(dlg.Label1->toolTip(), path);
        // A short one stands whole.
        dlg.SetSelectedPath(Std(Make("plain")));
        QCOMPARE(dlg.Label1->text(), dir_.filePath("plain"));
        QVERIFY(dlg.Label1->geometry().right() < dlg.width());
    }

    void newPath_data() {
        QTest::addColumn<QString>("base");
        // No value stands for a cancelled prompt and an empty string for OK with nothing typed.
        // They are different answers, though neither may create a folder.
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("created"); // relative; "" = nothing created
        QTest::newRow("two levels") << "np1" << std::optional<QString>("a/b") << "np1/a/b";
        // The text typed is a\b\c. A backslash is an ordinary character in a Linux file name, so
        // without conversion this would create one oddly named folder instead of three levels.
        QTest::newRow("backslashes") << "np2" << std::optional<QString>("a\\b\\c") << "np2/a/b/c";
        QTest::newRow("one level") << "np3" << std::optional<QString>("one") << "np3/one";
        QTest::newRow("cancelled") << "np4" << std::optional<QString>() << "";
        QTest::newRow("empty text") << "np5" << std::optional<QString>("") << "";
    }
    void newPath() {
        QFETCH(QString, base);
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, created);
        const QString basePath = Make(base);
        TSelPathDlg dlg;
        dlg.SetSelectedPath(Std(basePath));
        CapturedErrors errors;
        // The scripted answer and the error capture must be in place before the click, since the
        // prompt is opened and answered within it.
        ScriptedInput input(answer);
        QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
        QCOMPARE(input.Asked(), QStringList{"Create Directory Path|Enter Path Name"});
        QVERIFY(errors.Texts().isEmpty());
        if (created.isEmpty()) {
            // Each row has its own base folder, which starts empty, so any entry found here was
            // created by the dialog.
            QCOMPARE(QDir(basePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList());
            QCOMPARE(dlg.GetSelectedPath(), Std(basePath));
        } else {
            QVERIFY(QFileInfo(dir_.filePath(created)).isDir());
            // The deepest new folder becomes the selection: for "a/b" under np1 that is np1/a/b.
            QCOMPARE(dlg.GetSelectedPath(), Std(dir_.filePath(created)));
        }
    }

    void newPathThatCannotBeCreated() {
        const QString basePath = Make("blocked");
        WriteBytes(basePath + "/f", "x");
        TSelPathDlg dlg;
        dlg.SetSelectedPath(Std(basePath));
        CapturedErrors errors;
        // "f" is a regular file, so no folder can be made below it. This holds for root too, whom
        // a folder without write permission would not stop.
        ScriptedInput input(QString("f/x"));
        QTest::mouseClick(dlg.BitBtn1, Qt::LeftButton);
        QCOMPARE(errors.Texts(), QStringList{"Unable to create new directory path!"});
        QCOMPARE(dlg.GetSelectedPath(), Std(basePath));
    }

    void modalShowEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK button") << "ok" << int(QDialog::Accepted);
        QTest::newRow("Enter: the default button") << "enter" << int(QDialog::Accepted);
        QTest::newRow("Cancel button") << "cancel" << int(QDialog::Rejected);
        QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    }
    void modalShowEnds() {
        QFETCH(QString, how);
        QFETCH(int, result);
        TSelPathDlg dlg;
        // Set before exec(), which blocks until the dialog ends; the timer fires from the dialog's
        // own event loop.
        QTimer::singleShot(50, &dlg, [&] {
            if (how == "ok")
                QTest::mouseClick(dlg.BitBtn2, Qt::LeftButton);
            else if (how == "cancel")
                QTest::mouseClick(dlg.BitBtn3, Qt::LeftButton);
            else
                QTest::keyClick(&dlg, how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        });
        // A bound on the modal loop, should the key not reach the dialog.
        QTimer::singleShot(5000, &dlg, [&] { dlg.done(-1); });
        // The bound ends the dialog with -1, which is neither Accepted (1) nor Rejected (0), so
        // running into it fails the case.
        QCOMPARE(dlg.exec(), result);
    }

private:
    // Unlike Canonical(), this leaves links alone and does not need the path to exist.
    std::string dirPath(const QString& relative) { return Std(dir_.filePath(relative)); }
};

QTEST_MAIN(SelectPathDlgTest)
#include "SelectPathDlgTest.moc"
