// SPDX-License-Identifier: MIT
// What a drop-file reader left in CallerInfo and the flags, as one line
// that names only what differs from the start values, so a table row
// states everything a reader set and nothing it should not have.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "call/state.h"

namespace door_test {

inline std::string quoted(const char* s) {
    std::string out = "'";
    for (const char* p = s; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

// Fields in CallerInfo order; local_display is listed when it is off,
// because every reader turns it on first.
inline std::string summary() {
    std::string s;
    auto text = [&](const char* name, const char* value, const char* start = "") {
        if (std::strcmp(value, start) != 0) s += std::string(s.empty() ? "" : " ") + name + "=" + quoted(value);
    };
    auto number = [&](const char* name, long value, long start = 0) {
        if (value != start) s += std::string(s.empty() ? "" : " ") + name + "=" + std::to_string(value);
    };
    text("full_name", caller.full_name);
    text("first_name", caller.first_name);
    text("city", caller.city);
    text("connect", caller.connect_speed);
    text("dte", caller.dte_speed);
    number("ec", caller.error_corrected);
    text("node", caller.node, "  ");
    text("security", caller.security);
    text("logon", caller.logon_time);
    number("user", caller.user_record);
    number("port", caller.port);
    number("printer", caller.printer_on);
    number("bell", caller.page_bell);
    number("alarm", caller.caller_alarm);
    number("left", caller.minutes_left);
    number("used", caller.minutes_used_before);
    number("allowed", caller.time_allowed);
    text("event", caller.event_time);
    number("event_active", caller.event_active);
    number("event_slide", caller.event_slide);
    number("comm", caller.comm_type);
    number("handle", caller.comm_handle);
    number("ansi", ansi_enabled);
    number("local_display", local_display, 1);
    number("page_length", page_length, default_page_length);
    return s;
}

}  // namespace door_test
