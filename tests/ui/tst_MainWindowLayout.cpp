// The main window on a laptop screen: its smallest size is no larger than 1024x600, and
// at that size every control of both tabs is whole, inside the window and clear of its
// siblings. Geometry, not pixels: what a user could not see or reach is a control
// outside the window, cut by its parent, smaller than it needs, or lying over another.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QChartView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "AppSupport.h"
#include "ClientTab.h"
#include "DetailPane.h"
#include "MainTabSet.h"
#include "MainView.h"
#include "ServerTab.h"
#include "SettingsStore.h"

namespace {

bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QLabel*>(widget)
        || qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QProgressBar*>(widget)
        || qobject_cast<const QChartView*>(widget);
}

// The widgets a layout of ours places side by side under a parent: the visible children,
// but not the parts of a control (a combo box's list, a table's viewport and headers).
QList<QWidget*> placedChildren(QWidget* parent)
{
    QList<QWidget*> placed;
    if (auto* area = qobject_cast<QScrollArea*>(parent)) {
        if (area->widget() && area->widget()->isVisible())
            placed << area->widget();
        return placed;
    }
    if (auto* stack = qobject_cast<QStackedWidget*>(parent)) {
        if (stack->currentWidget())
            placed << stack->currentWidget();
        return placed;
    }
    if (isControl(parent) && !qobject_cast<QGroupBox*>(parent))
        return placed;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && widget->isVisible())
            placed << widget;
    }
    return placed;
}

QString nameOf(const QWidget* widget)
{
    QString name = widget->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(widget->metaObject()->className());
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        name += QStringLiteral(" \"") + label->text() + u'"';
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        name += QStringLiteral(" \"") + button->text() + u'"';
    return name;
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Every problem found under `root` (the page of one tab), in words. A control counts as
// cut when a widget between it and `window` cuts it.
void inspect(QWidget* root, QWidget* window, QStringList& problems)
{
    const QList<QWidget*> placed = placedChildren(root);
    for (int i = 0; i < placed.size(); ++i) {
        for (int j = i + 1; j < placed.size(); ++j) {
            // A splitter's handles lie between its parts; a scroll bar over its area.
            if (qobject_cast<QSplitterHandle*>(placed[i]) || qobject_cast<QSplitterHandle*>(placed[j]))
                continue;
            if (placed[i]->geometry().intersects(placed[j]->geometry()))
                problems << nameOf(placed[i]) + QStringLiteral(" overlaps ") + nameOf(placed[j]);
        }
    }
    for (QWidget* widget : placed) {
        // A part folded away in a splitter is out of the way until the user opens it.
        if (qobject_cast<QSplitter*>(root) && (widget->width() == 0 || widget->height() == 0))
            continue;
        if (isControl(widget)) {
            const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
            // Seen whole: not cut by any parent on the way up to the window.
            QRect seen = inWindow;
            for (QWidget* up = widget->parentWidget(); up && up != window->parentWidget(); up = up->parentWidget())
                seen &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
            if (seen != inWindow)
                problems << nameOf(widget) + QStringLiteral(" is cut: ") + rectText(inWindow)
                        + QStringLiteral(" shows as ") + rectText(seen);
            // A list or table scrolls its rows: it needs what its minimum size says (a
            // header and a row), not the generic hint of a scroll area.
            QSize needed = widget->minimumSizeHint();
            if (qobject_cast<QAbstractItemView*>(widget) && !widget->minimumSize().isNull())
                needed = widget->minimumSize().expandedTo(QSize(needed.width(), 0));
            if (auto* view = qobject_cast<QAbstractItemView*>(widget);
                view && view->model() && view->model()->rowCount() > 0 && view->height() < view->sizeHintForRow(0))
                problems << nameOf(widget) + QStringLiteral(" cannot show one row");
            if (widget->width() < needed.width() || widget->height() < needed.height())
                problems << nameOf(widget)
                        + QStringLiteral(" is %1x%2, needs %3x%4")
                              .arg(widget->width())
                              .arg(widget->height())
                              .arg(needed.width())
                              .arg(needed.height());
            if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->wordWrap()
                && !label->text().isEmpty() && label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored
                && label->width() < label->sizeHint().width())
                problems << nameOf(widget)
                        + QStringLiteral(" cuts its text: %1 of %2 pixels")
                              .arg(label->width())
                              .arg(label->sizeHint().width());
        }
        inspect(widget, window, problems);
    }
}

/// The sizes a widget is given, in their order.
class SizeRecorder : public QObject {
public:
    QList<QSize> sizes;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            sizes << static_cast<QResizeEvent*>(event)->size();
        return QObject::eventFilter(watched, event);
    }
};

struct MainWindow {
    MainWindow()
    {
        view = new MainView;
        view->setClientTab(client = new ClientTab);
        view->setServerTab(server = new ServerTab);
        window.setCentralWidget(view);
    }
    QMainWindow window;
    MainView* view = nullptr;
    ClientTab* client = nullptr;
    ServerTab* server = nullptr;
};

}

class tst_MainWindowLayout : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        SettingsStore::shared()->resetForTesting();
        AppSupport::setToolPath(QStringLiteral(LUMETRA_TOOL_PATH));
    }

    void smallestWindowFitsALaptopScreen()
    {
        MainWindow main;
        const QSize smallest = main.window.minimumSizeHint().expandedTo(main.window.minimumSize());
        QVERIFY2(smallest.width() <= 1024 && smallest.height() <= 600,
            qPrintable(QStringLiteral("%1x%2").arg(smallest.width()).arg(smallest.height())));
    }

    void firstShowLaysTheGraphOutOnce()
    {
        // The window's first show places the pages and the pane's splitter before their
        // parts are shown: the graph's area is laid out once, at the size it keeps, and
        // the graph built after the first picture fills it.
        MainWindow main;
        main.window.resize(1280, 800);
        DetailPane* pane = main.client->detailPane;
        QWidget* area = pane->graphArea();
        SizeRecorder recorder;
        area->installEventFilter(&recorder);
        main.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main.window));
        QCoreApplication::processEvents();
        QTRY_VERIFY(pane->liveGraph());
        QCOMPARE(recorder.sizes, QList<QSize> { area->size() });
        QTRY_COMPARE(pane->liveGraph()->widget()->size(), area->size());
        QVERIFY(pane->liveGraph()->widget()->isVisible());
        // Three tenths of the pane's splitter for the table, the rest for the graph.
        auto* splitter = main.client->detailPane->findChild<QSplitter*>();
        QVERIFY(splitter);
        const int height = splitter->height() - splitter->handleWidth();
        QCOMPARE(splitter->sizes(), QList<int>({ height * 3 / 10, height - height * 3 / 10 }));
    }

    void everyControlWholeAndApart_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("scrolls"); // the tab is larger than the page: it scrolls
        QTest::addColumn<int>("pairs"); // the pane's label and field pairs a row
        QTest::addRow("client tab at 1024x600") << QSize(1024, 600) << 0 << false << 2;
        QTest::addRow("server tab at 1024x600") << QSize(1024, 600) << 1 << false << 2;
        QTest::addRow("client tab at 1280x800") << QSize(1280, 800) << 0 << false << 4;
        QTest::addRow("server tab at 1280x800") << QSize(1280, 800) << 1 << false << 4;
        QTest::addRow("client tab at 800x500: scrolled, nothing squeezed") << QSize(800, 500) << 0 << true << 2;
    }
    void everyControlWholeAndApart()
    {
        QFETCH(QSize, size);
        QFETCH(int, tab);
        QFETCH(bool, scrolls);
        QFETCH(int, pairs);
        MainWindow main;
        main.window.resize(size);
        main.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main.window));
        // The graph is built after the first picture.
        QTRY_VERIFY(main.client->detailPane->liveGraph());
        // The form is filled from the settings half a second after the tab loads.
        QTRY_VERIFY(main.client->defaults != nullptr);
        main.view->tabSet()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        QCOMPARE(main.window.size(), size);

        QWidget* content = tab == 0 ? main.view->clientTab() : main.view->serverTab();
        auto* area = qobject_cast<QScrollArea*>(content->parentWidget()->parentWidget());
        QVERIFY(area);
        const bool scrolled = area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible();
        QCOMPARE(scrolled, scrolls);
        QStringList problems;
        // Scrolled, the controls lie whole in the tab that scrolls; else whole in the window.
        if (scrolls)
            inspect(content, content, problems);
        else
            inspect(main.view->tabSet()->currentWidget(), &main.window, problems);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        QCOMPARE(main.client->detailPane->panelPairsPerRow(), pairs);
    }
};

QTEST_MAIN(tst_MainWindowLayout)
#include "tst_MainWindowLayout.moc"
