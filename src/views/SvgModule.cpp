// The SVG writer of the graph export, in a module of its own: Qt SVG is loaded when a
// graph is first saved as SVG, not at every start of the application.
#include <QIODevice>
#include <QRect>
#include <QSize>
#include <QString>
#include <QSvgGenerator>

extern "C" __attribute__((visibility("default"))) QPaintDevice* lumetraSvgGenerator(
    QIODevice* device, const QSize& size, const QString& title, const QString& description)
{
    auto* generator = new QSvgGenerator;
    generator->setOutputDevice(device);
    // The file gives its size in millimetres: at the CSS 96 pixels an inch a browser
    // shows it at the graph's size in pixels.
    generator->setResolution(96);
    generator->setSize(size);
    generator->setViewBox(QRect(QPoint(), size));
    generator->setTitle(title);
    generator->setDescription(description);
    return generator;
}
