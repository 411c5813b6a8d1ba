#pragma once

#include <functional>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class ClientTab;
class QAction;
class QMenu;
class QPoint;
class QWidget;

/// The client tab's test list on the screen: the list view over its model, the detail
/// pane following the selection, the delete button's confirmation; and what the list
/// offers beyond showing a test: export the selected
/// tests or all of them as CSV or JSON, copy the selected tests' summaries as text, compare
/// the selected tests on one graph in a window of its own, and save the shown graph as
/// PNG or SVG. Each is an action of the list's context menu and of the buttons under the
/// list; the graph's own context menu offers the save. Every failure is told in an alert.
class TestListActions : public QObject {
    Q_OBJECT
public:
    /// Asks for the name of a file to write. `filters` are name filters ("CSV (*.csv)");
    /// a name typed without a suffix gets the chosen filter's. Answers the path, or empty
    /// when the user cancelled. Replaceable, so that tests can answer without a dialog.
    using FileChooser
        = std::function<QString(const QString& title, const QStringList& filters, const QString& suggestedName)>;

    explicit TestListActions(ClientTab* tab);
    ~TestListActions() override;

    void setFileChooser(FileChooser chooser) { fileChooser = std::move(chooser); }

    /// The rows selected in the list, in list order.
    QList<int> selectedRows() const;
    /// Shows the test in that row in the detail pane (a stored test's records are read).
    void showRow(int row);
    /// Action of a row's delete button: asks, then deletes the test (from the history
    /// too).
    void removeTest(int row);

    /// Writes the selected tests (all: every client test of the history) to a file asked
    /// for; CSV or JSON by its suffix. True when a file was written.
    bool exportTests(bool all);
    /// Puts the summary of each selected test on the clipboard, one block each.
    bool copySummary();
    /// Opens a window with the selected tests' throughput over time, read from the
    /// history; needs two or more stored tests.
    QWidget* compareSelected();
    /// Saves the shown test's graph to a file asked for; PNG or SVG by its suffix.
    bool saveGraph();
    /// Saves that graph (the live one, a comparison's) the same way.
    bool saveGraphOf(QWidget* graph, const QString& title);

    /// The summary text that copySummary puts on the clipboard for one row.
    QString summaryTextOf(int row) const;

    /// The last comparison window opened (none once it is closed).
    QWidget* compareWindow() const { return lastCompare.data(); }
    QMenu* contextMenu() const { return menu; }

    QAction* exportSelectedAction = nullptr;
    QAction* exportAllAction = nullptr;
    QAction* copySummaryAction = nullptr;
    QAction* compareAction = nullptr;
    QAction* saveGraphAction = nullptr;

private:
    /// Enables each action and button while it has something to act on.
    void updateEnabled();
    /// The test in that row is in the history with records to export.
    bool canExport(int row) const;
    QString chooseFile(const QString& title, const QStringList& filters, const QString& suggestedName);
    void tell(const QString& title, const QString& message);

    ClientTab* tab;
    QMenu* menu = nullptr;
    FileChooser fileChooser;
    QPointer<QWidget> lastCompare;
    bool removingRow = false;
};
