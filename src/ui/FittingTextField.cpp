#include "FittingTextField.h"

#include <algorithm>
#include <limits>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace {
/// Margin left and right of the text, inside the field.
constexpr double sideMargin = 10;

/// The text broken into lines of at most lineWidth, each centred on that width, the
/// first at the top. Returns the width of the widest line and the height of all.
QSizeF layOutLines(QTextLayout& layout, qreal lineWidth)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF((lineWidth - line.naturalTextWidth()) / 2, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return { widest, height };
}
}

FittingTextField::FittingTextField(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void FittingTextField::setText(const QString& text)
{
    if (text == textValue)
        return;
    textValue = text;
    update();
}

void FittingTextField::setMinFontSize(qint64 size)
{
    if (size == minFontSizeValue)
        return;
    minFontSizeValue = size;
    update();
}

void FittingTextField::setWordWrap(bool on)
{
    if (on == wordWrapValue)
        return;
    wordWrapValue = on;
    update();
}

QFont FittingTextField::textFont(int size)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setWeight(QFont::Normal);
    font.setBold(false);
    font.setItalic(false);
    font.setPixelSize(qMax(size, 1));
    return font;
}

QSizeF FittingTextField::textSize(const QString& text, int size) { return QFontMetricsF(textFont(size)).size(0, text); }

QSizeF FittingTextField::wrappedTextSize(const QString& text, int size, qreal lineWidth)
{
    QTextLayout layout(text, textFont(size));
    return layOutLines(layout, std::max<qreal>(lineWidth, 1));
}

FittingTextField::TextLayout FittingTextField::layoutForFrame(const QSizeF& frame) const
{
    TextLayout layout;
    // An empty text never outgrows the field and has nothing to show.
    if (textValue.isEmpty())
        return layout;

    const double w = frame.width();
    const double h = frame.height();
    QSizeF measured;
    int size = 0;
    if (minFontSizeValue > 0) {
        size = int(qMin<qint64>(minFontSizeValue, std::numeric_limits<int>::max()));
        measured = textSize(textValue, size);
        if (wordWrapValue && measured.width() > w - 2 * sideMargin) {
            const qreal lineWidth = std::max(w - 2 * sideMargin, 1.0);
            const QSizeF lines = wrappedTextSize(textValue, size, lineWidth);
            layout.fontSize = size;
            layout.wrapped = true;
            layout.textRect = QRectF((w - lineWidth) / 2, (h - lines.height()) / 2, lineWidth, lines.height());
            return layout;
        }
    } else {
        // Grow from 1 until the text no longer fits, then step back: the drawn size
        // is the largest that fitted, while the measurement stays that of the
        // first size that did not.
        size = 1;
        measured = textSize(textValue, size);
        while (measured.width() <= w - 2 * sideMargin && measured.height() <= h && size < maxFittingFontSize) {
            ++size;
            measured = textSize(textValue, size);
        }
        if (measured.width() > w - 2 * sideMargin || measured.height() > h)
            --size;
    }
    layout.fontSize = size;
    layout.textRect
        = QRectF((w - measured.width()) / 2, (h - measured.height()) / 2, measured.width(), measured.height());
    return layout;
}

void FittingTextField::drawWithFrame(QPainter& painter, const QRectF& cellFrame) const
{
    const TextLayout layout = layoutForFrame(cellFrame.size());
    if (layout.fontSize <= 0)
        return;
    painter.save();
    painter.setFont(textFont(layout.fontSize));
    painter.setPen(Qt::white);
    const QRectF place = layout.textRect.translated(cellFrame.topLeft());
    if (layout.wrapped) {
        QTextLayout lines(textValue, textFont(layout.fontSize));
        layOutLines(lines, place.width());
        lines.draw(&painter, place.topLeft());
    } else {
        painter.drawText(place, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, textValue);
    }
    painter.restore();
}

QSize FittingTextField::sizeHint() const
{
    const QSizeF measured = textSize(textValue, minFontSizeValue > 0 ? int(qMin<qint64>(minFontSizeValue, 200)) : 20);
    return QSize(int(measured.width()) + 21, int(measured.height()) + 1);
}

QSize FittingTextField::minimumSizeHint() const
{
    // The text adapts to the field (or overflows it on purpose): the field itself
    // asks for no minimum, so it never widens the window it sits in.
    return QSize(0, 0);
}

void FittingTextField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawWithFrame(painter, QRectF(rect()));
}
