#pragma once

#include <QString>
#include <QStringList>

/// Modules of the application that are loaded when first needed, not at start: the
/// graphs and the SVG writer.
namespace AppModule {

/// Where a module of that file name may be: beside the executable (the build tree), in
/// ../libexec/lumetra (a moved prefix), in the configured libexec folder.
QStringList candidates(const QString& fileName);

/// The symbol of the first of the candidates that exists and loads; null otherwise, with
/// the loader's error or "no <file> in <candidates>" in problem. The module stays loaded.
QFunctionPointer resolve(const QString& fileName, const char* symbol, QString* problem);

}
