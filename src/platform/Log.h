#pragma once

#include <QString>

/// The diagnostic log. Every message goes out at the error level, to every sink
/// that the application has installed (console by default; files after launch).
namespace Log {
void error(const QString& message);
}
