// Capture of the tunnel logger's lines for the tunnel, gateway and foundation tests: the shared test
// entry (tunnel_log_main.cpp) installs it as the logger's line writer.
#pragma once

#include <string>
#include <vector>

namespace logcapture {

// Every line the tunnel's logger wrote since the last clear (at most 200000 are kept).
std::vector<std::string> capturedLog();
void clearCapturedLog();
int logCount(const std::string &needle);
bool logContains(const std::string &needle);

} // namespace logcapture
