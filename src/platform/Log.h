#pragma once

#include <QString>

/// The diagnostic log. Messages go to every sink that the application has installed
/// (console by default; files after launch). The files keep every level; the console
/// shows warnings and above unless LUMETRA_LOG names a lower level (see consoleLevel).
namespace Log {
/// Step-by-step detail: every line read from the tool, every parsed field.
void debug(const QString& message);
/// Normal progress: a test started, a server listening, a service published.
void info(const QString& message);
/// Something went wrong but the application copes: a test failed, a retry.
void warning(const QString& message);
/// A fault the user must hear about or that stops a feature.
void error(const QString& message);
}
