#pragma once

#include <vector>

#include <QDateTime>
#include <QString>

#include "ResultRecord.h"

/// One test for the comparison window to draw: its interval records in arrival order
/// (no summary records).
struct CompareGraphRun {
    QString label;
    QDateTime startTime;
    QString address; // the server's, as entered for the test
    qint64 port = 0; // the server's; 0: not known
    qint64 duration = 0; // seconds, as set for the test
    qint64 bandwidthformat = 0; // 0 Mbps, 1 Kbps
    std::vector<ResultRecord> intervals;
};
