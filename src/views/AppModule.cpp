/*
 * Looks for a module file in several folders in turn and returns the address of a symbol in it,
 * moving on when a file is absent, does not load or lacks the symbol.
 */
#include "AppModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace AppModule {

QStringList candidates(const QString& fileName)
{
    const QString beside = QCoreApplication::applicationDirPath();
    return { beside + QLatin1Char('/') + fileName,
        QDir::cleanPath(beside + QStringLiteral("/../libexec/lumetra/") + fileName),
        QStringLiteral(LUMETRA_LIBEXECDIR "/") + fileName };
}

QFunctionPointer resolve(const QString& fileName, const char* symbol, QString* problem)
{
    const QStringList paths = candidates(fileName);
    QString failure;
    for (const QString& path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        // QLibrary's destructor does not unload the module, so the returned address outlives this
        // object.
        QLibrary module(path);
        if (const QFunctionPointer found = module.resolve(symbol))
            return found;
        // A later candidate's error replaces an earlier one.
        failure = module.errorString();
    }
    if (failure.isEmpty()) {
        QStringList searched = paths;
        searched.removeDuplicates();
        failure = QStringLiteral("no %1 in %2").arg(fileName, searched.join(QStringLiteral(", ")));
    }
    if (problem)
        *problem = failure;
    return nullptr;
}

}
