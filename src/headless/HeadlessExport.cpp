#include "HeadlessExport.h"

#include <vector>

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "HistoryExport.h"
#include "HistoryStore.h"

namespace HeadlessExport {

namespace {
    constexpr int written = 0;
    constexpr int notWritten = 1;
    constexpr int badArgument = 2;

    // Returns the status it was given, so a caller can store the text and leave in one statement.
    // `error` may be null.
    int fail(QString* error, int status, const QString& text)
    {
        if (error)
            *error = text;
        return status;
    }

    int exportFrom(const HistoryStore& store, const std::vector<qint64>& ids, const QString& fileName, QString* error)
    {
        // All the ids are looked up before the writing starts, so one unknown id means that no
        // export is written.
        for (const qint64 id : ids)
            if (!store.test(id))
                return fail(error, badArgument, QStringLiteral("No stored test has the id %1.").arg(id));
        QString reason;
        if (!HistoryExport::writeFile(store, ids, fileName, &reason))
            return fail(error, notWritten, QStringLiteral("The export was not written: %1").arg(reason));
        return written;
    }
}

int run(const QString& fileName, const QStringList& testIds, QString* error, QStringList* notices)
{
    if (fileName.isEmpty())
        return fail(error, badArgument, QStringLiteral("--export needs a file name ending in .csv or .json."));
    // Only the part after the last dot counts, in either case: "tests.old.CSV" gives "csv".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix != u"csv" && suffix != u"json")
        return fail(
            error, badArgument, QStringLiteral("%1: the export's file name must end in .csv or .json.").arg(fileName));

    // Eighteen digits at most: 999999999999999999 is below the qint64 limit of
    // 9223372036854775807, so the conversion below cannot overflow. Zero, also as "000", is
    // refused separately.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    std::vector<qint64> ids;
    for (const QString& text : testIds) {
        if (!digits.match(text).hasMatch() || text.toLongLong() == 0)
            return fail(error, badArgument,
                QStringLiteral("--test takes the id of a stored test with --export, not \"%1\".").arg(text));
        ids.push_back(text.toLongLong());
    }

    // Existence is tested before a store is opened on this path. With ids given, an absent history
    // is a bad argument, as none of them can be found.
    const QString path = HistoryStore::defaultPath();
    if (!QFileInfo::exists(path)) {
        if (!ids.empty())
            return fail(error, badArgument,
                QStringLiteral("No stored test has the id %1: there is no test history at %2.")
                    .arg(ids.front())
                    .arg(path));
        // Nothing stored yet: the export of an empty history, without making one here.
        QTemporaryDir empty;
        if (!empty.isValid())
            return fail(error, notWritten, QStringLiteral("The export was not written: %1").arg(empty.errorString()));
        // Declared after the temporary directory and so destroyed before it: the store is closed
        // by the time its directory is removed.
        const HistoryStore store(empty.filePath(QStringLiteral("history.sqlite")));
        return exportFrom(store, ids, fileName, error);
    }
    HistoryStore store(path);
    const int status = exportFrom(store, ids, fileName, error);
    // What the open found (a damaged file moved aside, a newer store).
    if (notices)
        *notices << store.takeNotices();
    return status;
}

}
