#pragma once

#include <QString>

#include "ResultRecord.h"

/// How a result is spoken: the rate of a record in words, by the desktop's speech program.
namespace SpokenResults {
/// The command line that speaks the record's rate with its unit in words ("94.37
/// megabits per second"); the words in it are quoted.
QString commandLine(const ResultRecord& result);
/// The speech program: the "speechCommand" setting when it names one, else the first of
/// say, espeak-ng and spd-say found on PATH.
QString speechCommand();
}
