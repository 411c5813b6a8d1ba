#pragma once

#include <optional>

#include <QString>

#include "WlanInterface.h"

namespace TestSupport {

/// A Wi-Fi interface with fixed link values, for tests that need an associated link on
/// a machine without Wi-Fi.
class FixedWlan : public WlanInterface {
public:
    explicit FixedWlan(const QString& name)
        : WlanInterface(name)
    {
    }
    std::optional<QString> ssid() const override { return QStringLiteral("Office"); }
    std::optional<QString> bssid() const override { return QStringLiteral("0:1b:2c:d:e:ff"); }
    qint64 rssiValue() const override { return -52; }
    qint64 noiseMeasurement() const override { return -91; }
    double transmitRate() const override { return 866.7; }
    qint64 security() const override { return 4; }
    qint64 activePHYMode() const override { return 5; }
};

}
