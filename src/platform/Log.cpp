/*
 * Passes each message as an argument, not as the format string, so braces inside it are logged
 * literally.
 */
#include "Log.h"

#include <spdlog/spdlog.h>

namespace Log {

void debug(const QString& message) { spdlog::debug("{}", message.toStdString()); }

void info(const QString& message) { spdlog::info("{}", message.toStdString()); }

void warning(const QString& message) { spdlog::warn("{}", message.toStdString()); }

void error(const QString& message) { spdlog::error("{}", message.toStdString()); }

}
