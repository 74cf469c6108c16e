#pragma once
// Safe primes of the finite-field key-exchange tables, which are not SRP groups: to the client, groups an
// operator made up (generator 2), whose N it must prove a safe prime itself.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED // the tables, from OpenSSL's own copy of them
#endif
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/obj_mac.h>

#include <string>

namespace testutil {

// N of 2,048, 4,096, 6,144 or 8,192 bits, in hexadecimal.
inline std::string unpublishedSafePrime(int bits)
{
    const int nid = bits == 2048 ? NID_ffdhe2048 : bits == 4096 ? NID_ffdhe4096 : bits == 6144 ? NID_ffdhe6144
                                                                                              : NID_ffdhe8192;
    DH *dh = DH_new_by_nid(nid);
    char *hex = BN_bn2hex(DH_get0_p(dh));
    std::string out(hex);
    OPENSSL_free(hex);
    DH_free(dh);
    return out;
}

} // namespace testutil
