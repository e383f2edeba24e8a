// SPDX-License-Identifier: MIT
// Source address filters: "--allow=192.0.2.0/24", "--allow=::1", a bare
// address meaning the one host.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace server {

struct Cidr {
    int family = 0;          // AF_INET or AF_INET6
    uint8_t addr[16] = {};   // network order; the first 4 bytes for IPv4
    int prefix = 0;          // bits that must match
};

// Returns false for anything that is not an address with an optional
// /prefix in range.
bool cidr_parse(const char* text, Cidr& out);

// An IPv4 source that arrives as an IPv4-mapped IPv6 address matches an
// IPv4 filter, so a dual-stack listener checks the same rules.
bool cidr_match(const Cidr& c, const sockaddr_storage& source);

}  // namespace server
