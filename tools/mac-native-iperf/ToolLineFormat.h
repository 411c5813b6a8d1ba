#pragma once

// The marked lines that the tool writes for the application, one for each report line of
// iperf3 (see IperfLineRewriter):
//   RESULT_$#<start>-<end> sec$#<bytes>$#<bits/s>[$#<jitter> ms$#<lost>/<total> (<pct>%)]$#<role>[$#<retr>]
// for an interval, the same with "Finished_" for a summary. The tool writes them and the
// application's engine reads them: both take the markers from here. Plain C++, no Qt.

#include <string_view>

namespace ToolLineFormat {

/// Begins the line of an interval.
inline constexpr std::string_view intervalMarker = "RESULT_";
/// Begins the line of a summary.
inline constexpr std::string_view summaryMarker = "Finished_";
/// Stands between the marker and each field.
inline constexpr std::string_view fieldSeparator = "$#";

}
