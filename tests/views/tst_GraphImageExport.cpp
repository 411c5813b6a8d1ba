// The shown graph saved as files: a PNG that is a valid image of the graph's size and
// shows the line where the window shows it, an SVG that parses, has the graph's size and
// draws the line in its colour; names and places that cannot be written say why.

#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QXmlStreamReader>

#include "DetailPane.h"
#include "GraphImageExport.h"
#include "ViewsFixtures.h"

using namespace ViewsFixtures;

class tst_GraphImageExport : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<DetailPane> view;

    /// Where (seconds, speed) lies in the graph widget's own coordinates.
    QPoint graphPoint(double seconds, double speed) const
    {
        const QRectF area = view->graph()->plotArea();
        const QPointF inChart(area.left() + seconds / view->xAxis()->max() * area.width(),
            area.bottom() - speed / view->yAxis()->max() * area.height());
        const QPoint inViewport = view->graphHost()->mapFromScene(view->graph()->mapToScene(inChart));
        return view->graphHost()->viewport()->mapTo(view->graphHost(), inViewport);
    }

    /// The line (2 points wide, blue) passes within two pixels of the point.
    static bool lineNear(const QImage& image, const QPoint& point)
    {
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor colour = image.pixelColor(point + QPoint(0, dy));
            if (colour.blue() > colour.red() + 60)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useOwnSettingsHome());
        QVERIFY(folder.isValid());
        // A pane of an odd size, so that a file of some default size would show.
        view = std::make_unique<DetailPane>();
        view->resize(913, 687);
        view->loadGraph();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto helper = test(10, 1, 100);
        helper->testLabel = QStringLiteral("Office");
        view->setCurrentTest(helper);
        view->resetGraph();
        for (int second = 0; second < 10; ++second)
            add(helper, interval(second, second + 1, 50e6f));
        view->updateView();
        QCoreApplication::processEvents();
    }

    void pngIsTheGraphAtItsSize()
    {
        const QString path = folder.filePath(QStringLiteral("graph.png"));
        QString error;
        QVERIFY2(GraphImageExport::save(view->graphHost(), path, QStringLiteral("Office"), &error), qPrintable(error));
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), view->graphHost()->size());
        // What the window shows: the line at 50 Mbps, nothing at 25.
        QVERIFY(lineNear(image, graphPoint(5.5, 50)));
        QVERIFY(!lineNear(image, graphPoint(5.5, 25)));
        QVERIFY(lineNear(view->graphHost()->grab().toImage(), graphPoint(5.5, 50)));
    }

    void svgParsesAndDrawsTheLine()
    {
        const QString path = folder.filePath(QStringLiteral("graph.SVG"));
        QString error;
        QVERIFY2(GraphImageExport::save(view->graphHost(), path, QStringLiteral("Office"), &error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        QXmlStreamReader xml(svg);
        // The generator puts the pen on a group around each drawing.
        QStringList strokes;
        QString title;
        int linePoints = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"g")
                strokes.removeLast();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == u"g") {
                strokes << xml.attributes().value(QStringLiteral("stroke")).toString().toLower();
            } else if (xml.name() == u"svg") {
                QCOMPARE(xml.attributes().value(QStringLiteral("viewBox")).toString(),
                    QStringLiteral("0 0 %1 %2").arg(view->graphHost()->width()).arg(view->graphHost()->height()));
                // Millimetres that make the graph's pixels at 96 an inch.
                const auto pixels = [&xml](const QString& name) {
                    const QString text = xml.attributes().value(name).toString();
                    return text.endsWith(u"mm") ? std::round(text.chopped(2).toDouble() / 25.4 * 96) : -1.0;
                };
                QCOMPARE(pixels(QStringLiteral("width")), double(view->graphHost()->width()));
                QCOMPARE(pixels(QStringLiteral("height")), double(view->graphHost()->height()));
            } else if (xml.name() == u"title") {
                title = xml.readElementText();
            } else if (xml.name() == u"polyline" && !strokes.isEmpty() && strokes.last() == u"#559dd9") {
                // The live graph's line, rgb(85, 157, 217): a vector line, not a picture of it.
                linePoints += int(
                    xml.attributes().value(QStringLiteral("points")).toString().split(u' ', Qt::SkipEmptyParts).size());
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(title, QStringLiteral("Office"));
        QCOMPARE(linePoints, 11); // the origin and ten intervals
        QVERIFY(!svg.contains("<image"));
        QSvgRenderer renderer(svg);
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.viewBox(), QRect(QPoint(), view->graphHost()->size()));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::addRow("another suffix") << QStringLiteral("graph.jpg") << QStringLiteral("must end in .png or .svg");
        QTest::addRow("no suffix") << QStringLiteral("graph") << QStringLiteral("must end in .png or .svg");
        QTest::addRow("a folder that does not exist")
            << QStringLiteral("missing/graph.png") << QStringLiteral("missing/graph.png: ");
        QTest::addRow("a folder in place of the file") << QStringLiteral("taken.svg") << QStringLiteral("taken.svg: ");
    }
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("taken.svg")));
        const QString path = folder.filePath(name);
        QString error;
        QVERIFY(!GraphImageExport::save(view->graphHost(), path, QString(), &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!QFileInfo(path).isFile());
    }

    void aGraphNotShownIsRefused()
    {
        QChartView hidden;
        hidden.resize(0, 0);
        QString error;
        QVERIFY(!GraphImageExport::savePng(&hidden, folder.filePath(QStringLiteral("none.png")), &error));
        QVERIFY2(error.contains(QLatin1String("not shown")), qPrintable(error));
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("none.png"))));
    }
};

QTEST_MAIN(tst_GraphImageExport)
#include "tst_GraphImageExport.moc"
