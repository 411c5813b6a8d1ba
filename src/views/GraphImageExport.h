#pragma once

#include <QString>

class QWidget;

/// Saves a graph as it is shown (the live graph, a comparison) as an image file: the
/// widget is drawn again into the file at its own size, so the file shows exactly what
/// the window shows, and the graph's widgets are not touched.
namespace GraphImageExport {

/// A PNG of the widget's size in pixels (its logical size, whatever the screen's scale).
bool savePng(QWidget* graph, const QString& fileName, QString* error = nullptr);
/// An SVG whose view box is the widget's size, and its size too at 96 pixels an inch.
bool saveSvg(QWidget* graph, const QString& fileName, const QString& title, QString* error = nullptr);
/// PNG or SVG by the file name's suffix (".png", ".svg", any case).
bool save(QWidget* graph, const QString& fileName, const QString& title, QString* error = nullptr);

}
