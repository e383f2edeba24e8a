// SPDX-License-Identifier: MIT
#include "server/cidr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace server {

namespace {

constexpr size_t max_address_chars = 64;
constexpr int ipv4_bits = 32;
constexpr int ipv6_bits = 128;
constexpr int bits_per_byte = 8;
// ::ffff:a.b.c.d carries an IPv4 address in its last four bytes.
constexpr uint8_t v4_mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool prefix_equal(const uint8_t* a, const uint8_t* b, int bits) {
    const int whole = bits / bits_per_byte;
    if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
    const int rest = bits % bits_per_byte;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (bits_per_byte - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool cidr_parse(const char* text, Cidr& out) {
    out = Cidr{};
    char address[max_address_chars];
    const char* slash = std::strchr(text, '/');
    const size_t len = slash ? static_cast<size_t>(slash - text) : std::strlen(text);
    if (len == 0 || len >= sizeof address) return false;
    std::memcpy(address, text, len);
    address[len] = '\0';
    int max_bits = 0;
    if (inet_pton(AF_INET, address, out.addr) == 1) {
        out.family = AF_INET;
        max_bits = ipv4_bits;
    } else if (inet_pton(AF_INET6, address, out.addr) == 1) {
        out.family = AF_INET6;
        max_bits = ipv6_bits;
    } else {
        return false;
    }
    out.prefix = max_bits;
    if (slash) {
        const char* digits = slash + 1;
        char* end = nullptr;
        const long bits = std::strtol(digits, &end, 10);
        if (!*digits || *end || bits < 0 || bits > max_bits) return false;
        out.prefix = static_cast<int>(bits);
    }
    return true;
}

bool cidr_match(const Cidr& c, const sockaddr_storage& source) {
    if (source.ss_family == AF_INET) {
        const auto* s = reinterpret_cast<const sockaddr_in*>(&source);
        if (c.family != AF_INET) return false;
        return prefix_equal(reinterpret_cast<const uint8_t*>(&s->sin_addr), c.addr, c.prefix);
    }
    if (source.ss_family == AF_INET6) {
        const auto* s = reinterpret_cast<const sockaddr_in6*>(&source);
        const auto* a = reinterpret_cast<const uint8_t*>(&s->sin6_addr);
        if (c.family == AF_INET6) return prefix_equal(a, c.addr, c.prefix);
        if (std::memcmp(a, v4_mapped_prefix, sizeof v4_mapped_prefix) == 0)
            return prefix_equal(a + sizeof v4_mapped_prefix, c.addr, c.prefix);
    }
    return false;
}

}  // namespace server
