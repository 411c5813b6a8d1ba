#include "MainTabSet.h"

#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>

MainTabSet::MainTabSet(QWidget* parent)
    : QTabWidget(parent)
{
}

void MainTabSet::resizeEvent(QResizeEvent* event)
{
    QTabWidget::resizeEvent(event);
    if (isVisible())
        return;
    // A tab widget places its pages only once it is visible, after they have been shown:
    // the window's first show would lay every page out at a size it never keeps, and then
    // again at the real one. The pages get their real place here, before they are shown,
    // from the same style rectangles the tab widget uses when it places them itself.
    QStackedWidget* stack = findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!stack)
        return;
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    tabBar()->setGeometry(style()->subElementRect(QStyle::SE_TabWidgetTabBar, &option, this));
    stack->setGeometry(style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this));
}
