/*
 * Draws a widget again through a QPainter, into a pixel image or an SVG generator, and puts the
 * result on disk. Both ways share one path: refuse a widget without area, render into a memory
 * buffer, then hand the finished bytes to writeFile, so a failed rendering never reaches the
 * target file. save picks between them by suffix. Failures come back as false, with a text that
 * starts with the file name in error.
 */
#include "GraphImageExport.h"

#include <memory>
#include <utility>

#include <QBuffer>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>

#include "AppModule.h"

namespace GraphImageExport {

namespace {

    // The constant false lets a caller report and leave in one return statement. A null error is
    // allowed and drops the text.
    bool failWith(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

    /// Writes the bytes through a save file, so a failed write never leaves half an image
    /// in place of the file that was there.
    bool writeFile(const QString& fileName, const QByteArray& bytes, QString* error)
    {
        // QSaveFile writes to a temporary file beside the target; until commit the existing file
        // stays as it was.
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            return failWith(error, QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        // A short write counts as a failure too, not only the -1 of an error.
        if (file.write(bytes) != bytes.size()) {
            // The reason is copied before the file is cancelled, so the message tells of the write
            // that failed.
            const QString reason = file.errorString();
            file.cancelWriting();
            return failWith(error, QStringLiteral("%1: %2").arg(fileName, reason));
        }
        // Commit flushes and renames, so errors such as a full disk can still turn up here after
        // write took every byte.
        if (!file.commit())
            return failWith(error, QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        return true;
    }

    // A null widget or one with a zero side is refused up front: a QImage of such a size is null,
    // and a painter cannot begin on it.
    bool hasArea(const QWidget* graph) { return graph && graph->width() > 0 && graph->height() > 0; }

    /// Items of a graphics view that draw through a pixmap cache (the live graph's line) are
    /// drawn directly while it lives, so that a vector file gets their lines, not a picture
    /// of them. The cache modes come back afterwards.
    class UncachedItems {
    public:
        explicit UncachedItems(QWidget* graph)
        {
            // The cast gives null for a widget that is no graphics view, and for a null one; then
            // nothing is collected and the destructor has nothing to restore.
            const auto* view = qobject_cast<QGraphicsView*>(graph);
            if (!view || !view->scene())
                return;
            for (QGraphicsItem* item : view->scene()->items()) {
                if (item->cacheMode() != QGraphicsItem::NoCache) {
                    cached.append({ item, item->cacheMode() });
                    item->setCacheMode(QGraphicsItem::NoCache);
                }
            }
        }
        ~UncachedItems()
        {
            // The list holds plain pointers, so the scene's items must not be deleted while this
            // object lives.
            for (const auto& [item, mode] : cached)
                item->setCacheMode(mode);
        }
        // A copy would restore the modes a second time, possibly after someone has changed them
        // again.
        UncachedItems(const UncachedItems&) = delete;
        UncachedItems& operator=(const UncachedItems&) = delete;

    private:
        QList<std::pair<QGraphicsItem*, QGraphicsItem::CacheMode>> cached;
    };

}

bool savePng(QWidget* graph, const QString& fileName, QString* error)
{
    if (!hasArea(graph))
        return failWith(error, QStringLiteral("%1: the graph is not shown").arg(fileName));
    QImage image(graph->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the render flags below leave out the window
    // background, so white is laid down first.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        graph->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        return failWith(error, QStringLiteral("%1: %2").arg(fileName, writer.errorString()));
    return writeFile(fileName, bytes, error);
}

namespace {
    using SvgGeneratorFactory = QPaintDevice* (*)(QIODevice*, const QSize&, const QString&, const QString&);

    /// The SVG writer's module (lumetra-svg.so), loaded on first use; null when there is none.
    SvgGeneratorFactory svgGeneratorFactory(QString* problem)
    {
        // Both statics last for the process: a found factory is reused, and a recorded failure
        // text stops further attempts and is given again on each call. Unlike error elsewhere,
        // problem is written without a check and must not be null.
        static SvgGeneratorFactory factory = nullptr;
        static QString failure;
        if (!factory && failure.isEmpty()) {
            // The cast is unchecked, so the module's function must keep exactly the signature of
            // SvgGeneratorFactory.
            factory = reinterpret_cast<SvgGeneratorFactory>(
                AppModule::resolve(QStringLiteral("lumetra-svg.so"), "lumetraSvgGenerator", &failure));
        }
        *problem = failure;
        return factory;
    }
}

bool saveSvg(QWidget* graph, const QString& fileName, const QString& title, QString* error)
{
    if (!hasArea(graph))
        return failWith(error, QStringLiteral("%1: the graph is not shown").arg(fileName));
    QString problem;
    const SvgGeneratorFactory factory = svgGeneratorFactory(&problem);
    if (!factory)
        return failWith(error, QStringLiteral("%1: %2").arg(fileName, problem));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Declared after the buffer, so the generator is destroyed before the device it writes to.
    const std::unique_ptr<QPaintDevice> generator(
        factory(&buffer, graph->size(), title, QStringLiteral("Lumetra throughput graph")));
    {
        // The block matters: an SVG generator completes its document when painting ends, so the
        // painter has to be gone before bytes is written out. The cache guard, declared later,
        // restores the items just before that.
        QPainter painter;
        if (!painter.begin(generator.get()))
            return failWith(error, QStringLiteral("%1: the SVG could not be drawn").arg(fileName));
        painter.setRenderHint(QPainter::Antialiasing);
        const UncachedItems uncached(graph);
        graph->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return writeFile(fileName, bytes, error);
}

bool save(QWidget* graph, const QString& fileName, const QString& title, QString* error)
{
    // Only the part after the last dot counts: "run.v2.PNG" gives "png", and a name without a dot
    // gives an empty suffix and is refused. The title goes into an SVG only.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == u"png")
        return savePng(graph, fileName, error);
    if (suffix == u"svg")
        return saveSvg(graph, fileName, title, error);
    return failWith(error, QStringLiteral("%1: the file name must end in .png or .svg").arg(fileName));
}

}
