/*
 * Builds the command line that speaks a result's rate, choosing the speech program anew at each
 * call.
 */
#include "SpokenResults.h"

#include <QStandardPaths>

#include "SettingsStore.h"
#include "ShellTask.h"
#include "ValueFormat.h"

namespace SpokenResults {

QString speechCommand()
{
    const std::optional<QString> configured = SettingsStore::shared()->stringForKey(QStringLiteral("speechCommand"));
    // A setting of nothing but spaces counts as not set.
    if (configured && !configured->trimmed().isEmpty())
        return configured->trimmed();
    for (const QString& program : { QStringLiteral("say"), QStringLiteral("espeak-ng"), QStringLiteral("spd-say") }) {
        const QString found = QStandardPaths::findExecutable(program);
        if (!found.isEmpty())
            return found;
    }
    // With none of the programs found the bare name is still returned, so the command line never
    // lacks a program.
    return QStringLiteral("say");
}

QString commandLine(const ResultRecord& result)
{
    // The unit in words: a speech program reads "Mbps" letter by letter.
    const QString text = result.bandwidthformat == 1
        ? ValueFormat::kbpsFormatWithoutString(result.sentBandwidth) + QStringLiteral(" kilobits per second")
        : ValueFormat::mbpsFormat(result.sentBandwidth) + QStringLiteral(" megabits per second");
    // The sentence is quoted as a whole, so that its spaces do not split it into several
    // arguments.
    return ShellTask::quotedArgument(speechCommand()) + QLatin1Char(' ') + ShellTask::quotedArgument(text);
}
}
