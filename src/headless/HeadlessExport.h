#pragma once

#include <QString>
#include <QStringList>

/// `lumetra --export FILE.csv|FILE.json [--test ID ...]`: writes stored tests of the
/// test history to a file, CSV or JSON by the file's suffix: all of them newest first, or
/// those named, in the order given. It only reads the history: a missing one is not
/// made, and exports as an empty one.
namespace HeadlessExport {

/// The exit status: 0 written, 1 the file could not be written (or the history read),
/// 2 a bad argument (no file name, another suffix, an id that is not a stored test's).
/// error: what went wrong; notices: what the history's open found (a damaged file moved
/// aside, a newer store); both for standard error.
int run(const QString& fileName, const QStringList& testIds, QString* error, QStringList* notices = nullptr);

}
