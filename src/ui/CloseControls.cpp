/*
 * Puts a Close button and two shortcuts on a window, all leading to QWidget::close, so the
 * window's closeEvent can still refuse. The row's object name links add() to closeButton().
 */
#include "CloseControls.h"

#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLayout>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace {
const QString rowName = QStringLiteral("closeButtons");
}

// Call once per window: a second call would add another row and make the shortcuts ambiguous, and
// Qt does not activate those.
QDialogButtonBox* CloseControls::add(QWidget* window)
{
    QLayout* layout = window->layout();
    if (!layout)
        layout = new QVBoxLayout(window);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
    buttons->setObjectName(rowName);
    // Content that fills its window edge to edge leaves the row at the window's edges:
    // the row keeps the style's distance from them.
    if (layout->contentsMargins().isNull()) {
        const QStyle* style = window->style();
        buttons->setContentsMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin), 0,
            style->pixelMetric(QStyle::PM_LayoutRightMargin), style->pixelMetric(QStyle::PM_LayoutBottomMargin));
    }
    layout->addWidget(buttons);
    // The standard Close button has the reject role, so a click arrives as rejected.
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QWidget::close);
    for (const QKeySequence& keys : { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) }) {
        // The window owns the shortcuts.
        auto* shortcut = new QShortcut(keys, window);
        QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    return buttons;
}

QPushButton* CloseControls::closeButton(const QWidget* window)
{
    const auto* buttons = window->findChild<QDialogButtonBox*>(rowName, Qt::FindDirectChildrenOnly);
    return buttons ? buttons->button(QDialogButtonBox::Close) : nullptr;
}
