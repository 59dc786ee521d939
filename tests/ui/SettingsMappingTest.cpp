// Every key of the settings file, loaded by the window, reaches the module; the same
// cases run through the daemon's loading in the daemon's tests.
#include <memory>

#include <QTemporaryDir>
#include <QTest>

#include "UiTestSupport.h"
#include "support/SettingsKeyCases.h"
#include "ui/Unit1.h"

using namespace velto;
using namespace velto::uitest;

// Runs one test per entry of a shared case table: the case's text is written to a settings file, a
// window is built on that file, and the case's own Shown function reads the value back from the
// module. The data function passes only an index, so the table must have the same order each time
// it is asked for.
class SettingsMappingTest : public QObject {
    Q_OBJECT

    QTemporaryDir tmp_;

private slots:
    void initTestCase() {
        StartMainThreadService();
        QVERIFY(tmp_.isValid());
    }
    void cleanupTestCase() { StopMainThreadService(); }

    void everyKeyReachesTheModule_data() {
        QTest::addColumn<int>("index");
        const auto cases = test::SettingsKeyCases();
        for (std::size_t i = 0; i < cases.size(); ++i)
            QTest::addRow("%s/%s", cases[i].Section, cases[i].Key) << int(i);
    }
    void everyKeyReachesTheModule() {
        QFETCH(int, index);
        const test::SettingsKeyCase c = test::SettingsKeyCases()[std::size_t(index)];
        // A file per key, so a window starts from its own case's text.
        const QString config = tmp_.filePath(QStringLiteral("%1.config").arg(c.Key));
        WriteBytes(config, QByteArray::fromStdString(test::SettingsFileText(c)));
        TTFTPForm form(Std(config), "0");
        QCOMPARE(QString::fromStdString(c.Shown(form.Module())),
                 QString::fromStdString(c.Expected));
    }
};

QTEST_MAIN(SettingsMappingTest)
#include "SettingsMappingTest.moc"
