// SPDX-License-Identifier: MIT
// Many callers through `quorvath serve`: each connects by telnet, reaches
// the menu and idles there; the server's own CPU and memory beside the
// doors', then SIGTERM sends every caller back.
#pragma once

#include <string>

namespace bench {

struct ServeResult {
    int callers = 0;
    int at_menu = 0;
    double idle_s = 0;
    double server_cpu_share = 0;   // of one core, over the idle window
    double doors_cpu_share = 0;    // all doors together
    double server_peak_mib = 0;
    double door_peak_max_mib = 0;
    double bridges_cpu_share = 0;  // SSH: all bridges together; WebSocket: the web front
    double bridge_peak_max_mib = 0;
    double seconds_to_menu = 0;    // from the first connect to the last caller at the menu
    int farewells = 0;             // callers that got the sysop's return text after SIGTERM
    bool server_ended = false;     // exit code 0 once the last call ended
    std::string problems;
};

enum class ServeKind { telnet, ssh, web };

// Telnet callers, SSH callers through OpenSSH's client, or the page's
// WebSocket callers (written out plainly, bridged to a line).
ServeResult serve_run(int callers, double idle_s, ServeKind kind = ServeKind::telnet);

}  // namespace bench
