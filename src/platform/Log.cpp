#include "Log.h"

#include <spdlog/spdlog.h>

namespace Log {

void error(const QString& message)
{
    spdlog::error("{}", message.toStdString());
}

}
