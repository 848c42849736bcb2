// The desktop's file dialogs behind FilePicker: what each dialog asks, and what the user's answer gives back.
#include "app/dialogfilepicker.h"
#include "support/awaittask.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

using namespace mirelune;
using namespace Qt::StringLiterals;

namespace {

enum class Ask { openFile, openFiles, saveFile };

// Gives the picker's dialog, or null while none is showing, so callers can poll it. The visibility
// test keeps a dialog that is closed but not yet deleted from being taken for an open one.
QFileDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == QLatin1String(DialogFilePicker::kDialogName))
            return dialog;
    return nullptr;
}

// Leaves an empty file at the path. A failing QVERIFY returns from this helper only: the test is
// marked as failed, but its body goes on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

// Stands outside the unnamed namespace because the macro specializes a Qt template. The Ask column
// needs it.
Q_DECLARE_METATYPE(Ask)

class TestDialogFilePicker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theDialogAsksAndGivesTheAnswer_data()
    {
        QTest::addColumn<Ask>("ask");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("open one") << Ask::openFile << QStringList{u"feeds.opml"_s} << true;
        QTest::newRow("open one, cancelled") << Ask::openFile << QStringList{u"feeds.opml"_s} << false;
        QTest::newRow("open several") << Ask::openFiles << QStringList{u"a.mp3"_s, u"b.ogg"_s} << true;
        QTest::newRow("open several, cancelled") << Ask::openFiles << QStringList{u"a.mp3"_s} << false;
        QTest::newRow("save") << Ask::saveFile << QStringList{u"new name.mp3"_s} << true;
        QTest::newRow("save, cancelled") << Ask::saveFile << QStringList{u"new name.mp3"_s} << false;
    }
    void theDialogAsksAndGivesTheAnswer()
    {
        QFETCH(Ask, ask);
        QFETCH(QStringList, chosen);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QStringList paths;
        // Files to open must exist, or the dialog refuses them. The name to save stays absent, so
        // no question about overwriting gets in the way.
        for (const QString &name : std::as_const(chosen)) {
            paths.append(dir.filePath(name));
            if (ask != Ask::saveFile)
                touch(paths.last());
        }
        const FileRequest request{u"Pick"_s, dir.path(), {u"Audio (*.mp3 *.ogg)"_s, u"OPML files (*.opml *.xml)"_s}};
        DialogFilePicker picker;
        // Both tasks exist in every row, and the one not asked for finishes at once with an empty
        // result, so both can be awaited below. The lambdas capture nothing, so their coroutines
        // don't depend on the temporary closure.
        QCoro::Task<std::optional<QString>> one =
            ask == Ask::openFile   ? picker.openFile(request)
            : ask == Ask::saveFile ? picker.saveFile(request, u"Morning show.mp3"_s)
                                   : []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
        QCoro::Task<QStringList> several =
            ask == Ask::openFiles ? picker.openFiles(request) : []() -> QCoro::Task<QStringList> { co_return {}; }();

        QFileDialog *dialog = nullptr;
        // The extra parentheses keep the assignment a single macro argument. It is repeated until
        // the dialog shows.
        QTRY_VERIFY((dialog = openDialog()));
        QCOMPARE(dialog->windowTitle(), u"Pick"_s);
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        QCOMPARE(dialog->nameFilters(), request.nameFilters);
        QCOMPARE(dialog->acceptMode(), ask == Ask::saveFile ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        QCOMPARE(dialog->fileMode(), ask == Ask::openFile    ? QFileDialog::ExistingFile
                                     : ask == Ask::openFiles ? QFileDialog::ExistingFiles
                                                             : QFileDialog::AnyFile);
        // value(0) turns an empty selection into an empty string, so the comparison fails instead
        // of reading past the list.
        if (ask == Ask::saveFile)
            QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), u"Morning show.mp3"_s);

        if (accepted) {
            QStringList quoted;
            // Several names go into the dialog's name field quoted and separated by spaces, as in
            // "a.mp3" "b.ogg".
            for (const QString &name : std::as_const(chosen))
                quoted.append(u'"' + name + u'"');
            dialog->selectFile(chosen.size() == 1 ? chosen.first() : quoted.join(u' '));
            // As the dialog's Open or Save button does (QFileDialog keeps accept() protected).
            static_cast<QDialog *>(dialog)->accept();
        } else {
            dialog->reject();
        }
        // The dialog must be answered before this wait, since the picker's task ends only with the
        // answer.
        const std::optional<QString> gotOne = awaitTask(std::move(one));
        const QStringList gotSeveral = awaitTask(std::move(several));
        if (ask == Ask::openFiles) {
            // The paths come back in the order of the chosen names. Cancelling gives an empty list
            // here and no value for a single file.
            QCOMPARE(gotSeveral, accepted ? paths : QStringList());
        } else {
            QCOMPARE(gotOne, accepted ? std::optional<QString>(paths.first()) : std::nullopt);
        }
        QTRY_VERIFY(!openDialog());
    }
};

QTEST_MAIN(TestDialogFilePicker)
#include "tst_dialogfilepicker.moc"
