/*
 * Builds, compares, classifies, parses and prints one address struct that serves both IPv4 and
 * IPv6. The bytes lie in addr in the order they are written, IPv4 using the first four, and type
 * tells the families apart. The ip4_ and ip6_ tests do not look at type, so the caller must know
 * the family first. The parsers work on local values and write the result only once the checks
 * have passed.
 */
#include "ip_addr.h"

ipaddr ipaddr_v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  ipaddr r = {};
  r.addr[0] = a;
  r.addr[1] = b;
  r.addr[2] = c;
  r.addr[3] = d;
  r.type = ADDR_V4;
  return r;
}

ipaddr ipaddr_v4_u32(uint32_t value) {
  ipaddr r = {};
  // The value is copied as it lies in memory, so it must already be in network byte order.
  memcpy(r.addr, &value, 4);
  r.type = ADDR_V4;
  return r;
}

ipaddr ipaddr_v4_any(void) { return ipaddr_v4(0, 0, 0, 0); }

ipaddr ipaddr_v6_any(void) {
  ipaddr r = {};
  r.type = ADDR_V6;
  return r;
}

ipaddr ipaddr_v6_bytes(const uint8_t bytes[16], uint8_t zone) {
  ipaddr r = {};
  memcpy(r.addr, bytes, 16);
  r.zone = zone;
  r.type = ADDR_V6;
  return r;
}

uint32_t ip4_addr_get_u32(const ipaddr* a) {
  uint32_t v;
  memcpy(&v, a->addr, 4);
  return v;
}

uint32_t ip4_addr_host(const ipaddr* a) { return ipstack_get32(a->addr); }

bool ip_addr_isany(const ipaddr* a) {
  // A missing address counts as "any"; the zone is not looked at.
  if (a == nullptr) return true;
  size_t n = a->type == ADDR_V6 ? 16 : 4;
  for (size_t i = 0; i < n; i++) {
    if (a->addr[i] != 0) return false;
  }
  return true;
}

// Addresses of different families are never equal, and IPv6 addresses must also share a zone.
bool ip_addr_cmp(const ipaddr* a, const ipaddr* b) {
  if (a->type != b->type) return false;
  if (a->type == ADDR_V6) return a->zone == b->zone && memcmp(a->addr, b->addr, 16) == 0;
  return memcmp(a->addr, b->addr, 4) == 0;
}

bool ip4_addr_ismulticast(const ipaddr* a) { return (a->addr[0] & 0xF0) == 0xE0; }
bool ip4_addr_isloopback(const ipaddr* a) { return a->addr[0] == 127; }

bool ip6_addr_cmp_zoneless(const ipaddr* a, const ipaddr* b) { return memcmp(a->addr, b->addr, 16) == 0; }
bool ip6_addr_cmp_zone_and_addr(const ipaddr* a, const ipaddr* b) {
  return a->zone == b->zone && memcmp(a->addr, b->addr, 16) == 0;
}
// Compares the first 64 bits, the usual IPv6 subnet prefix, within one zone.
bool ip6_addr_netcmp64(const ipaddr* a, const ipaddr* b) {
  return a->zone == b->zone && memcmp(a->addr, b->addr, 8) == 0;
}

// The prefix is 10 bits long, so the second byte may be 0x80 to 0xBF.
bool ip6_addr_islinklocal(const ipaddr* a) { return a->addr[0] == 0xFE && (a->addr[1] & 0xC0) == 0x80; }
bool ip6_addr_ismulticast(const ipaddr* a) { return a->addr[0] == 0xFF; }
uint8_t ip6_multicast_scope(const ipaddr* a) { return a->addr[1] & 0x0F; }
// Mask 0x8F keeps the scope and the top flag bit and ignores the other three flags, so FF11 passes
// here and FF12 in the link-local test.
bool ip6_addr_ismulticast_iflocal(const ipaddr* a) { return a->addr[0] == 0xFF && (a->addr[1] & 0x8F) == 0x01; }
bool ip6_addr_ismulticast_linklocal(const ipaddr* a) { return a->addr[0] == 0xFF && (a->addr[1] & 0x8F) == 0x02; }

static bool ip6_bytes_zero(const ipaddr* a, int from, int to) {
  for (int i = from; i < to; i++) {
    if (a->addr[i] != 0) return false;
  }
  return true;
}

bool ip6_addr_isloopback(const ipaddr* a) { return ip6_bytes_zero(a, 0, 15) && a->addr[15] == 1; }
bool ip6_addr_isipv4mappedipv6(const ipaddr* a) {
  return ip6_bytes_zero(a, 0, 10) && a->addr[10] == 0xFF && a->addr[11] == 0xFF;
}
bool ip6_addr_isuniquelocal(const ipaddr* a) { return (a->addr[0] & 0xFE) == 0xFC; }
bool ip6_addr_issitelocal(const ipaddr* a) { return a->addr[0] == 0xFE && (a->addr[1] & 0xC0) == 0xC0; }
// Matches 2000::/3, a first byte of 0x20 to 0x3F.
bool ip6_addr_isglobal(const ipaddr* a) { return (a->addr[0] & 0xE0) == 0x20; }

// The second byte must match exactly, flags included: FF12::1 is not the all-nodes group, though
// it is link-local multicast.
static bool ip6_is_group(const ipaddr* a, uint8_t scope_byte, uint8_t last) {
  return a->addr[0] == 0xFF && a->addr[1] == scope_byte && ip6_bytes_zero(a, 2, 15) && a->addr[15] == last;
}
bool ip6_addr_isallnodes_iflocal(const ipaddr* a) { return ip6_is_group(a, 0x01, 1); }
bool ip6_addr_isallnodes_linklocal(const ipaddr* a) { return ip6_is_group(a, 0x02, 1); }
bool ip6_addr_isallrouters_linklocal(const ipaddr* a) { return ip6_is_group(a, 0x02, 2); }
bool ip6_addr_issolicitednode(const ipaddr* a) {
  return a->addr[0] == 0xFF && a->addr[1] == 0x02 && ip6_bytes_zero(a, 2, 11) && a->addr[11] == 0x01 &&
         a->addr[12] == 0xFF;
}

bool ip6_addr_has_scope(const ipaddr* a) {
  return ip6_addr_islinklocal(a) || ip6_addr_ismulticast_iflocal(a) || ip6_addr_ismulticast_linklocal(a);
}

// The group takes the target's last three bytes: fe80::1234:5678 gives ff02::1:ff34:5678. The zone
// stays 0, whatever the target's is.
ipaddr ip6_addr_set_solicitednode(const ipaddr* target) {
  ipaddr r = ipaddr_v6_any();
  r.addr[0] = 0xFF;
  r.addr[1] = 0x02;
  r.addr[11] = 0x01;
  r.addr[12] = 0xFF;
  r.addr[13] = target->addr[13];
  r.addr[14] = target->addr[14];
  r.addr[15] = target->addr[15];
  return r;
}

ipaddr ip6_addr_allnodes_linklocal(void) {
  ipaddr r = ipaddr_v6_any();
  r.addr[0] = 0xFF;
  r.addr[1] = 0x02;
  r.addr[15] = 1;
  return r;
}

ipaddr ip6_addr_allrouters_linklocal(void) {
  ipaddr r = ip6_addr_allnodes_linklocal();
  r.addr[15] = 2;
  return r;
}

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Accepts one to four parts, each decimal, octal (leading 0) or hex (leading 0x), and ignores what
// follows a white-space character. Returns 1 on success; on 0, addr is untouched. A null addr only
// checks the text.
int ip4addr_aton(const char* cp, ipaddr* addr) {
  if (cp == nullptr) return 0;
  uint32_t parts[4];
  int nparts = 0;
  const char* c = cp;
  for (;;) {
    if (!(*c >= '0' && *c <= '9')) return 0;
    uint64_t val = 0;
    unsigned base = 10;
    // Set after "0x", which needs a digit to follow; a lone "0" is already a complete number.
    bool need_digit = false;
    if (*c == '0') {
      c++;
      if (*c == 'x' || *c == 'X') {
        base = 16;
        c++;
        need_digit = true;
      } else {
        base = 8;
      }
    }
    for (;;) {
      unsigned digit;
      if (*c >= '0' && *c <= '9') {
        digit = (unsigned)(*c - '0');
        // "010" is 8, while "08" is refused.
        if (digit >= base) return 0;
      } else if (base == 16 && ((*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F'))) {
        digit = (unsigned)((*c | 0x20) - 'a' + 10);
      } else {
        break;
      }
      val = val * base + digit;
      // Checking after each digit keeps val within 32 bits, so the 64-bit product cannot overflow.
      if (val > 0xFFFFFFFFu) return 0;
      need_digit = false;
      c++;
    }
    if (need_digit) return 0;
    if (nparts == 4) return 0;
    parts[nparts++] = (uint32_t)val;
    if (*c == '.') {
      c++;
      continue;
    }
    break;
  }
  if (*c != '\0' && !is_space(*c)) return 0;
  uint32_t val;
  switch (nparts) {
    case 1:
      val = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return 0;
      val = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return 0;
      val = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (int i = 0; i < 4; i++) {
        if (parts[i] > 0xFF) return 0;
      }
      val = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  if (addr != nullptr) {
    *addr = ipaddr_v4_any();
    ipstack_put32(addr->addr, val);
  }
  return 1;
}

uint32_t ipaddr_addr(const char* cp) {
  ipaddr a;
  if (ip4addr_aton(cp, &a)) return ip4_addr_get_u32(&a);
  // All ones signals failure, and is also the value of 255.255.255.255.
  return 0xFFFFFFFFu;
}

char* ip4addr_ntoa_r(const ipaddr* addr, char* buf, int buflen) {
  char tmp[IP4ADDR_STRLEN_MAX];
  int n = snprintf(tmp, sizeof tmp, "%u.%u.%u.%u", addr->addr[0], addr->addr[1], addr->addr[2], addr->addr[3]);
  if (buf == nullptr || n < 0 || n + 1 > buflen) return nullptr;
  memcpy(buf, tmp, (size_t)n + 1);
  return buf;
}

char* ip4addr_ntoa(const ipaddr* addr) {
  // One buffer shared by all calls: copy the text before the next call overwrites it.
  static char str[IP4ADDR_STRLEN_MAX];
  return ip4addr_ntoa_r(addr, str, sizeof str);
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int ip6addr_aton(const char* cp, ipaddr* addr) {
  if (cp == nullptr) return 0;
  uint16_t groups[8];
  int ngroups = 0;
  int dc_at = -1;  // index in groups where the double colon stands
  const char* c = cp;
  if (*c == ':') {
    // A leading colon is valid only as half of a double colon.
    if (c[1] != ':') return 0;
    dc_at = 0;
    c += 2;
    if (*c == ':') return 0;
  }
  while (hex_value(*c) >= 0) {
    unsigned v = 0;
    int digits = 0;
    while (hex_value(*c) >= 0) {
      if (++digits > 4) return 0;
      v = (v << 4) | (unsigned)hex_value(*c);
      c++;
    }
    if (ngroups == 8) return 0;
    groups[ngroups++] = (uint16_t)v;
    if (*c != ':') break;
    c++;
    if (*c == ':') {
      // With a second double colon, the number of zeros each stands for would be ambiguous.
      if (dc_at >= 0) return 0;
      dc_at = ngroups;
      c++;
      if (*c == ':') return 0;
    } else if (hex_value(*c) < 0) {
      return 0;  // a single trailing colon
    }
  }
  uint16_t full[8] = {};
  if (dc_at >= 0) {
    // The double colon must stand for at least one group.
    if (ngroups > 7) return 0;
    // Groups after the double colon are placed against the end: "fe80::1:2" has dc_at 1 and tail
    // 2, so 1 and 2 land in full[6] and full[7].
    int tail = ngroups - dc_at;
    for (int i = 0; i < dc_at; i++) full[i] = groups[i];
    for (int i = 0; i < tail; i++) full[8 - tail + i] = groups[dc_at + i];
  } else {
    if (ngroups != 8) return 0;
    for (int i = 0; i < 8; i++) full[i] = groups[i];
  }
  if (addr != nullptr) {
    *addr = ipaddr_v6_any();
    for (int i = 0; i < 8; i++) ipstack_put16(&addr->addr[i * 2], full[i]);
  }
  return 1;
}

char* ip6addr_ntoa_r(const ipaddr* addr, char* buf, int buflen) {
  uint16_t g[8];
  for (int i = 0; i < 8; i++) g[i] = ipstack_get16(&addr->addr[i * 2]);
  // Finds the first run of two or more zero groups, not the longest: 1:0:0:2:0:0:0:3 prints as
  // "1::2:0:0:0:3". A single zero group is printed as 0.
  int run_start = -1, run_len = 0;
  for (int i = 0; i < 8; i++) {
    if (g[i] != 0) continue;
    int j = i;
    while (j < 8 && g[j] == 0) j++;
    if (j - i >= 2) {
      run_start = i;
      run_len = j - i;
      break;
    }
    i = j;
  }
  char tmp[IP6ADDR_STRLEN_MAX + 8];
  int n = 0;
  for (int i = 0; i < 8; i++) {
    if (i == run_start) {
      tmp[n++] = ':';
      tmp[n++] = ':';
      // One less than the run, as the loop adds the last step.
      i += run_len - 1;
      continue;
    }
    // The group after the run needs no colon, as the double colon already ends in one. Without a
    // run the sum is -1, which matches no index.
    if (i > 0 && i != run_start + run_len) tmp[n++] = ':';
    n += snprintf(tmp + n, sizeof tmp - (size_t)n, "%X", g[i]);
  }
  tmp[n] = '\0';
  if (buf == nullptr || n + 1 > buflen) return nullptr;
  memcpy(buf, tmp, (size_t)n + 1);
  return buf;
}

char* ip6addr_ntoa(const ipaddr* addr) {
  static char str[IP6ADDR_STRLEN_MAX];
  return ip6addr_ntoa_r(addr, str, sizeof str);
}

int ipaddr_aton(const char* cp, ipaddr* addr) {
  if (cp == nullptr) return 0;
  // The first colon or dot decides the family; text with neither is tried as IPv4, so "1" gives
  // 0.0.0.1.
  for (const char* c = cp; *c != '\0'; c++) {
    if (*c == ':') return ip6addr_aton(cp, addr);
    if (*c == '.') break;
  }
  return ip4addr_aton(cp, addr);
}

char* ipaddr_ntoa_r(const ipaddr* addr, char* buf, int buflen) {
  if (addr == nullptr) return nullptr;
  if (addr->type == ADDR_V6) return ip6addr_ntoa_r(addr, buf, buflen);
  return ip4addr_ntoa_r(addr, buf, buflen);
}

// Uses a separate static buffer for each family, so an IPv4 and an IPv6 result can be held
// together, but not two of one family.
char* ipaddr_ntoa(const ipaddr* addr) {
  if (addr == nullptr) return nullptr;
  if (addr->type == ADDR_V6) return ip6addr_ntoa(addr);
  return ip4addr_ntoa(addr);
}
