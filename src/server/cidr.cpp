// SPDX-License-Identifier: MIT
#include "server/cidr.h"

#include <arpa/inet.h>

#include <cstring>

namespace server {

namespace {

constexpr size_t max_address_chars = 64;
constexpr int ipv4_bits = 32;
constexpr int ipv6_bits = 128;
constexpr int bits_per_byte = 8;
constexpr size_t max_prefix_digits = 3;  // up to /128
// The 12 bytes of the mapped prefix times 8. Subtracting it turns a mapped rule's length into an
// IPv4 one: /120 becomes /24.
constexpr int v4_mapped_bits = 96;
// ::ffff:a.b.c.d carries an IPv4 address in its last four bytes.
constexpr uint8_t v4_mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Compares whole bytes first, then the leftover high bits under a mask. For /20 that is 2 whole
// bytes and 4 bits, mask 0xF0; for /0 nothing is compared and the result is true. Both arrays must
// hold at least the given number of bits.
bool prefix_equal(const uint8_t* a, const uint8_t* b, int bits) {
    const int whole = bits / bits_per_byte;
    if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
    const int rest = bits % bits_per_byte;
    // Without this return a full-length prefix would read past the address: 32 bits give whole =
    // 4, one beyond an IPv4 address.
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (bits_per_byte - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool cidr_parse(const char* text, Cidr& out) {
    // A failure further down can leave the family and address already filled in, so only the
    // return value tells whether the rule is usable.
    out = Cidr{};
    char address[max_address_chars];
    const char* slash = std::strchr(text, '/');
    const size_t len = slash ? static_cast<size_t>(slash - text) : std::strlen(text);
    // Equality is refused too, since the terminating NUL needs the last byte.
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
        // Digits only, without a sign, blanks or a leading zero: strtol would
        // take "/ 8", "/+8" and "/-0" and so widen the rule unseen.
        const char* digits = slash + 1;
        const size_t count = std::strlen(digits);
        // Three digits at most also keep the sum below from overflowing: it cannot pass 999.
        if (count == 0 || count > max_prefix_digits) return false;
        if (digits[0] == '0' && count > 1) return false;
        int bits = 0;
        for (size_t i = 0; i < count; ++i) {
            if (digits[i] < '0' || digits[i] > '9') return false;
            bits = bits * 10 + (digits[i] - '0');
        }
        // The limit depends on the family: /64 is accepted after an IPv6 address and refused after
        // an IPv4 one.
        if (bits > max_bits) return false;
        out.prefix = bits;
    }
    return true;
}

bool cidr_match(const Cidr& c, const sockaddr_storage& source) {
    if (source.ss_family == AF_INET) {
        const auto* s = reinterpret_cast<const sockaddr_in*>(&source);
        const auto* a = reinterpret_cast<const uint8_t*>(&s->sin_addr);
        if (c.family == AF_INET) return prefix_equal(a, c.addr, c.prefix);
        // An IPv4-mapped rule (::ffff:a.b.c.d/N) is an IPv4 rule written the
        // IPv6 way: it matches the IPv4 source it names.
        if (c.prefix >= v4_mapped_bits && std::memcmp(c.addr, v4_mapped_prefix, sizeof v4_mapped_prefix) == 0)
            return prefix_equal(a, c.addr + sizeof v4_mapped_prefix, c.prefix - v4_mapped_bits);
        // An IPv6 rule shorter than /96, such as ::/0, does not match an IPv4 source.
        return false;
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
