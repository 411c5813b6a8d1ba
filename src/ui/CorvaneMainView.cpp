/*
 * Fills the two tab pages and the message line of a main view. Both tab setters go through
 * putIntoPage, which swaps the page's widget and updates the matching member. The line takes its
 * text from a posted notification or a direct call, and the latest text replaces the one before.
 */
#include "CorvaneMainView.h"

#include <QLabel>
#include <QLayout>

#include "NotificationCenter.h"
#include "ui_CorvaneMainView.h"

CorvaneMainView::CorvaneMainView(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::CorvaneMainView>())
{
    ui->setupUi(this);
    messageLabel = ui->messageLabel;
    // A screen reader reads the message itself as the line's name.
    messageLabel->setAccessibleDescription(QStringLiteral("Info line: the latest message of the application"));
    clientTabWidget = ui->clientPlaceholder;
    serverTabWidget = ui->serverPlaceholder;

    // The observation is tied to this view and ends with it.
    NotificationCenter::defaultCenter()->addObserver(this, QStringLiteral("showInfoMessage"),
        [this](const QVariantMap& userInfo) { showInfoMessage(userInfo); });
}

CorvaneMainView::~CorvaneMainView()
{
    NotificationCenter::defaultCenter()->removeObserver(this);
}

CorvaneMainTabSet* CorvaneMainView::tabSet() const
{
    return ui->tabSet;
}

void CorvaneMainView::setClientTab(QWidget* tab)
{
    putIntoPage(ui->clientTabPage, clientTabWidget, tab);
}

void CorvaneMainView::setServerTab(QWidget* tab)
{
    putIntoPage(ui->serverTabPage, serverTabWidget, tab);
}

void CorvaneMainView::putIntoPage(QWidget* page, QWidget*& current, QWidget* tab)
{
    // Without the second test, passing the widget already in place would delete it below.
    if (!tab || tab == current)
        return;
    QWidget* old = current;
    page->layout()->addWidget(tab);
    current = tab;
    if (old) {
        page->layout()->removeWidget(old);
        // Pointers to the old widget obtained earlier through clientTab() or serverTab() dangle
        // from here on.
        delete old;
    }
}

void CorvaneMainView::showInfoMessage(const QVariantMap& userInfo)
{
    // A post without the key "message" yields an empty string and so clears the line.
    messageLabel->setText(userInfo.value(QStringLiteral("message")).toString());
}

void CorvaneMainView::sohwMessage(const QString& message)
{
    messageLabel->setText(message);
}
