#include "MainView.h"

#include <QLabel>
#include <QLayout>
#include <QScrollArea>

#include "MainTabSet.h"
#include "NotificationCenter.h"
#include "NotificationNames.h"
#include "ui_MainView.h"

const QString MainView::clientTabName = QStringLiteral("client");
const QString MainView::serverTabName = QStringLiteral("server");

MainView::MainView(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::MainView>())
{
    ui->setupUi(this);
    messageLabel = ui->messageLabel;
    // A screen reader reads the message itself as the line's name.
    messageLabel->setAccessibleDescription(QStringLiteral("Info line: the latest message of the application"));
    // Tool output is posted as it came: text that looks like markup is still text.
    messageLabel->setTextFormat(Qt::PlainText);
    // A long message must not hold the window wider than the screen: the line takes the
    // window's width, and its tooltip holds the whole text.
    messageLabel->setSizePolicy(QSizePolicy::Ignored, messageLabel->sizePolicy().verticalPolicy());
    connect(ui->tabSet, &QTabWidget::currentChanged, this, &MainView::showMessageOfCurrentTab);
    clientTabWidget = ui->clientPlaceholder;
    serverTabWidget = ui->serverPlaceholder;

    // The observation is tied to this view and ends with it.
    NotificationCenter::defaultCenter()->addObserver(
        this, NotificationNames::showInfoMessage, [this](const QVariantMap& userInfo) { showInfoMessage(userInfo); });
}

MainView::~MainView() { NotificationCenter::defaultCenter()->removeObserver(this); }

MainTabSet* MainView::tabSet() const { return ui->tabSet; }

void MainView::setClientTab(QWidget* tab) { putIntoPage(ui->clientTabPage, clientTabWidget, tab); }

void MainView::setServerTab(QWidget* tab) { putIntoPage(ui->serverTabPage, serverTabWidget, tab); }

void MainView::putIntoPage(QWidget* page, QWidget*& current, QWidget* tab)
{
    if (!tab || tab == current)
        return;
    QWidget* old = current;
    // A window smaller than the tab needs scrolls it instead of squeezing its controls
    // over each other; from the tab's smallest size up the tab fills the page.
    auto* area = new QScrollArea(page);
    area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // Only a frame around the tab: Tab moves from the tab bar to the tab's first control,
    // never onto the unnamed area; a control reached by Tab is still scrolled into view.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(tab);
    page->layout()->addWidget(area);
    current = tab;
    if (old) {
        QWidget* holder = old->parentWidget() && old->parentWidget()->parentWidget()
                && qobject_cast<QScrollArea*>(old->parentWidget()->parentWidget())
            ? old->parentWidget()->parentWidget()
            : old;
        page->layout()->removeWidget(holder);
        delete holder;
    }
}

void MainView::showInfoMessage(const QVariantMap& userInfo)
{
    const QString message = userInfo.value(QStringLiteral("message")).toString();
    const QString tab = userInfo.value(NotificationNames::tabKey).toString();
    if (tab != serverTabName)
        clientMessage = message;
    if (tab != clientTabName)
        serverMessage = message;
    showMessageOfCurrentTab();
}

void MainView::showMessage(const QString& message)
{
    clientMessage = message;
    serverMessage = message;
    showMessageOfCurrentTab();
}

QString MainView::messageOfTab(int index) const
{
    const QWidget* page = ui->tabSet->widget(index);
    if (page == ui->clientTabPage)
        return clientMessage;
    if (page == ui->serverTabPage)
        return serverMessage;
    return {};
}

void MainView::showMessageOfCurrentTab()
{
    const QString message = messageOfTab(ui->tabSet->currentIndex());
    messageLabel->setText(message);
    messageLabel->setToolTip(message);
}
