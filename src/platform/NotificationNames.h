#pragma once

#include <QString>

/// The names of the notifications that travel through the NotificationCenter, and the
/// keys of their user-info maps. Posters and observers use these constants, so that a
/// name cannot be misspelled on one side only.
namespace NotificationNames {
/// A message for the info line: "message" the text (empty clears it), "tab" the tab it
/// belongs to ("client" or "server"; none: every tab).
inline const QString showInfoMessage = QStringLiteral("showInfoMessage");
/// The network has become usable: the server tab restarts its server.
inline const QString networkAvailable = QStringLiteral("InternetDidBecomeAvailableOnSystemNotification");
/// Advertise the local server again: "message" the interface records.
inline const QString updateBonjour = QStringLiteral("updateBonjour");
/// Stop advertising the local server.
inline const QString stopBonjour = QStringLiteral("stopBonjour");
/// A server was picked in the servers window: "update" the settings store.
inline const QString serverPicked = QStringLiteral("showupdate");
/// The servers window is closing.
inline const QString serversWindowClosing = QStringLiteral("windowWillClose");

inline const QString messageKey = QStringLiteral("message");
inline const QString tabKey = QStringLiteral("tab");
inline const QString updateKey = QStringLiteral("update");
}
