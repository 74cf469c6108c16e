#!/usr/bin/env python3
"""Independent reference of the platform's SRP-6 login variant (standard library only).

Writes srp6_vectors.txt beside this script: blocks of "name=value" lines, one block per case,
blocks separated by an empty line. Numbers are uppercase hexadecimal as the login packets carry
them (whole bytes, "0" for zero). Run it again after changing a case; the output is deterministic.

The variant: H is SHA-1. A number enters a hash as its significant bytes, least significant byte
first; a digest is read back as a number least significant byte first.
  x  = H(s | password)            v = g^x mod N          B = (k*v + g^b) mod N
  A  = g^a mod N                  u = H(A | B)
  S  = (B - k*g^x)^(a + u*x) mod N  (client)  =  (A * v^u)^b mod N  (server)
  K  = interleave(H(t[0], t[2], ..., t[30]), H(t[1], t[3], ..., t[31])), t = 32 low bytes of S
  M1 = H(trim(H(N) xor H(g)) | s | A | B | K)   M2 = H(A | M1 | K)
"""

import hashlib
import os

# A 1024-bit safe-prime group (the well-known 1024-bit SRP group).
N_HEX = (
    "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576D674DF7496EA81D3383B4813D692C6E0"
    "E0D5D8E250B98BE48E495C1D6089DAD15DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3"
)


def le_bytes(n):
    """Significant bytes of n, least significant first (nothing for 0)."""
    out = bytearray()
    while n > 0:
        out.append(n & 0xFF)
        n >>= 8
    return bytes(out)


def from_le(b):
    return int.from_bytes(b, "little")


def H(*parts):
    h = hashlib.sha1()
    for p in parts:
        h.update(p)
    return h.digest()


def hexstr(n):
    if n == 0:
        return "0"
    s = "%X" % n
    return s if len(s) % 2 == 0 else "0" + s


def calc_K(S):
    t = le_bytes(S)[:32].ljust(32, b"\0")
    h1 = H(bytes(t[0::2]))
    h2 = H(bytes(t[1::2]))
    k = bytearray(40)
    for i in range(20):
        k[2 * i] = h1[i]
        k[2 * i + 1] = h2[i]
    return from_le(bytes(k))


def calc_M1(N, g, s, A, B, K):
    hn = H(le_bytes(N))
    hg = H(le_bytes(g))
    hx = from_le(bytes(x ^ y for x, y in zip(hn, hg)))
    return from_le(H(le_bytes(hx), le_bytes(s), le_bytes(A), le_bytes(B), le_bytes(K)))


def make_case(name, N, g, k, password, s, a, b):
    pw = password.encode("utf-8")
    x = from_le(H(le_bytes(s), pw))
    v = pow(g, x, N)
    B = (k * v + pow(g, b, N)) % N
    A = pow(g, a, N)
    u = from_le(H(le_bytes(A), le_bytes(B)))
    S_client = pow((B - k * pow(g, x, N)) % N, a + u * x, N)
    S_server = pow(A * pow(v, u, N) % N, b, N)
    assert S_client == S_server, name
    K = calc_K(S_client)
    M1 = calc_M1(N, g, s, A, B, K)
    M2 = from_le(H(le_bytes(A), le_bytes(M1), le_bytes(K)))
    hx = from_le(bytes(p ^ q for p, q in zip(H(le_bytes(N)), H(le_bytes(g)))))
    return [
        ("case", name),
        ("N", hexstr(N)),
        ("g", hexstr(g)),
        ("k", hexstr(k)),
        ("password", pw.hex().upper()),
        ("s", hexstr(s)),
        ("a", hexstr(a)),
        ("b", hexstr(b)),
        ("x", hexstr(x)),
        ("v", hexstr(v)),
        ("B", hexstr(B)),
        ("A", hexstr(A)),
        ("Abytes", str(len(le_bytes(A)))),
        ("hxbytes", str(len(le_bytes(hx)))),
        ("u", hexstr(u)),
        ("S", hexstr(S_client)),
        ("K", hexstr(K)),
        ("M1", hexstr(M1)),
        ("M2", hexstr(M2)),
    ]


def seeded(label, bits):
    """A deterministic odd number of exactly `bits` bits derived from a label."""
    raw = b""
    counter = 0
    while len(raw) * 8 < bits:
        raw += hashlib.sha256(("%s/%d" % (label, counter)).encode()).digest()
        counter += 1
    n = int.from_bytes(raw, "big") >> (len(raw) * 8 - bits)
    return n | (1 << (bits - 1)) | 1


def main():
    N = int(N_HEX, 16)
    cases = []
    s = seeded("salt", 256)
    a = seeded("client-a", 256)
    b = seeded("server-b", 256)
    cases.append(make_case("basic", N, 2, 3, "secret-Passw0rd", s, a, b))

    # A password with non-ASCII text: x hashes its UTF-8 bytes unchanged.
    cases.append(make_case("utf8-password", N, 2, 7, "密码pässwörd", seeded("salt2", 256),
                           seeded("client-a2", 256), seeded("server-b2", 256)))

    # A group whose H(N) xor H(g) ends in a zero byte: M1 hashes it as 19 bytes.
    g = 2
    while True:
        hx = bytes(p ^ q for p, q in zip(H(le_bytes(N)), H(le_bytes(g))))
        if hx[19] == 0:
            break
        g += 1
    cases.append(make_case("trimmed-h", N, g, 3, "trimmed", s, seeded("client-a3", 256), b))

    # A private value whose A has only 127 significant bytes under the 128-byte N.
    a127 = seeded("client-a4", 256)
    while len(le_bytes(pow(2, a127, N))) != 127:
        a127 += 2
    cases.append(make_case("short-A", N, 2, 3, "short", s, a127, b))

    # A 152-bit private value, the size the platform's own clients use.
    cases.append(make_case("a152", N, 2, 3, "secret-Passw0rd", s, seeded("client-a5", 152), b))

    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "srp6_vectors.txt")
    with open(out, "w", encoding="ascii") as f:
        f.write("# Generated by srp6_reference.py; do not edit.\n")
        for c in cases:
            f.write("\n")
            for key, value in c:
                f.write("%s=%s\n" % (key, value))
    print("wrote %d cases to %s (trimmed-h uses g=%d)" % (len(cases), out, g))


if __name__ == "__main__":
    main()
