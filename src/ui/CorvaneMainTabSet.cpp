/*
 * Hands the parent to the tab widget and adds nothing.
 */
#include "CorvaneMainTabSet.h"

CorvaneMainTabSet::CorvaneMainTabSet(QWidget* parent)
    : QTabWidget(parent)
{
}
