/*
 * Maps the kind and outcome of a test to names and back, each pair of functions sharing one table
 * so that both directions agree. HistorySchema reads these names from the database, so changing
 * one would orphan stored rows.
 */
#include "HistoryRecords.h"

#include <array>
#include <utility>

namespace {

constexpr std::array kinds {
    std::pair { HistoryTestKind::client, u"client" },
    std::pair { HistoryTestKind::server, u"server" },
};

constexpr std::array outcomes {
    std::pair { HistoryOutcome::running, u"running" },
    std::pair { HistoryOutcome::finished, u"finished" },
    std::pair { HistoryOutcome::failed, u"failed" },
    std::pair { HistoryOutcome::stopped, u"stopped" },
    std::pair { HistoryOutcome::interrupted, u"interrupted" },
};

// A value missing from the table gives a null string.
template <typename Table, typename Value> QString nameOf(const Table& table, Value value)
{
    for (const auto& [v, name] : table) {
        if (v == value)
            return QString::fromUtf16(name);
    }
    return {};
}

// Value comes first so that callers can name it and leave Table to deduction. The comparison is
// exact, including case; an unknown name gives nullopt.
template <typename Value, typename Table> std::optional<Value> valueOf(const Table& table, const QString& name)
{
    for (const auto& [v, n] : table) {
        if (name == QStringView(n))
            return v;
    }
    return std::nullopt;
}

}

QString historyKindName(HistoryTestKind kind) { return nameOf(kinds, kind); }

std::optional<HistoryTestKind> historyKindFromName(const QString& name)
{
    return valueOf<HistoryTestKind>(kinds, name);
}

QString historyOutcomeName(HistoryOutcome outcome) { return nameOf(outcomes, outcome); }

std::optional<HistoryOutcome> historyOutcomeFromName(const QString& name)
{
    return valueOf<HistoryOutcome>(outcomes, name);
}
