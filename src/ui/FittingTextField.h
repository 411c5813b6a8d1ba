#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

/// A text field that draws its text in white Helvetica, centred, either at a fixed
/// size or at the largest whole size that fits the field. It draws nothing but the
/// text: no background, border or bezel.
///
/// minFontSize selects the mode: above 0 it is the fixed size to draw with; 0 or
/// below makes the field fit the size to its frame (10 units of margin left and
/// right, none above and below). Sizes are in device-independent pixels, the unit
/// of widget geometry, so a text measured at size 20 compares directly with a
/// window width.
///
/// At a fixed size a text wider than the field runs over its edges, unless wordWrap is
/// on: the text then breaks into centred lines at word boundaries (inside a word only
/// when the word alone is wider than the field), each within the margins.
class FittingTextField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(qint64 minFontSize READ minFontSize WRITE setMinFontSize)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
public:
    /// Upper end of the fitting search, for a text that would never outgrow the field.
    static constexpr int maxFittingFontSize = 1000;

    /// Where and how large the text is drawn in a given frame. fontSize 0 draws
    /// nothing. textRect has the size measured last: in fitting mode that is the
    /// size one step larger than the one drawn.
    struct TextLayout {
        int fontSize = 0;
        QRectF textRect;
        bool wrapped = false; // the text is drawn in lines within textRect's width
    };

    explicit FittingTextField(QWidget* parent = nullptr);

    QString text() const { return textValue; }
    void setText(const QString& text);

    qint64 minFontSize() const { return minFontSizeValue; }
    void setMinFontSize(qint64 size);

    bool wordWrap() const { return wordWrapValue; }
    void setWordWrap(bool on);

    /// White-text font: family "Helvetica", regular weight, not bold, at the size.
    static QFont textFont(int size);
    /// Width and height of the text drawn in textFont(size).
    static QSizeF textSize(const QString& text, int size);
    /// Width (of the widest line) and height of the text broken into lines of at most
    /// lineWidth, as a wrapping field draws it.
    static QSizeF wrappedTextSize(const QString& text, int size, qreal lineWidth);

    TextLayout layoutForFrame(const QSizeF& frame) const;
    /// Draws the text into the frame, as paintEvent does for the widget's rectangle.
    void drawWithFrame(QPainter& painter, const QRectF& cellFrame) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString textValue;
    qint64 minFontSizeValue = 0;
    bool wordWrapValue = false;
};
