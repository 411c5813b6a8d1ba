#pragma once

// The marked lines that the tool writes for the application, one for each report of iperf3
// on the whole test (see IperfLineRewriter and docs/tool-lines.md):
//   RESULT_$#<start>-<end> sec$#<bytes>$#<bits/s>[$#<jitter> ms$#<lost>/<total> (<pct>%)]$#<role>
//       [$#<retr>][$#<direction>]
// for an interval, the same with "Finished_" for a summary. <direction> ends the lines of a
// test that runs both ways at once, and only those. The tool writes them and the
// application's engine reads them: both take the markers from here. Plain C++, no Qt.

#include <string_view>

namespace ToolLineFormat {

/// Begins the line of an interval.
inline constexpr std::string_view intervalMarker = "RESULT_";
/// Begins the line of a summary.
inline constexpr std::string_view summaryMarker = "Finished_";
/// Stands between the marker and each field.
inline constexpr std::string_view fieldSeparator = "$#";
/// The last field of a line of a test in both directions: the data of the line went from
/// the client to the server...
inline constexpr std::string_view clientToServer = "client-to-server";
/// ... or from the server to the client. The same words on either side of the test.
inline constexpr std::string_view serverToClient = "server-to-client";

}
