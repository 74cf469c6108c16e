// Processor time of the client's check of an SRP group (SRPGroup::check, the first time for each N in the
// process, as at a login) beside the full safe-prime proof of the same N with OpenSSL (the reference: what
// checking it costs with no size cap), both on this thread, in the same run, one line per group:
//   bench_srp_group
// The unpublished groups are the finite-field key-exchange tables' safe primes, which no SRP table holds.
#include "platform/Srp6/srpgroup.h"
#include "unpublishedgroups.h"

#include <openssl/bn.h>
#include <openssl/srp.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace {

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The reference: Fermat test of N, then OpenSSL's primality test of (N - 1) / 2, with no cap and no table.
double fullProofSeconds(const std::string &hex)
{
    BIGNUM *n = nullptr;
    BN_hex2bn(&n, hex.c_str());
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *q = BN_new(), *r = BN_new(), *two = BN_new(), *nMinus1 = BN_dup(n);
    const double start = threadSeconds();
    BN_sub_word(nMinus1, 1);
    BN_set_word(two, 2);
    BN_mod_exp(r, two, nMinus1, n, ctx);
    BN_rshift1(q, nMinus1);
    const int prime = BN_check_prime(q, ctx, nullptr);
    const double seconds = threadSeconds() - start;
    if (prime != 1 || !BN_is_one(r))
        std::printf("(reference: N is not a safe prime)\n");
    BN_free(q);
    BN_free(r);
    BN_free(two);
    BN_free(nMinus1);
    BN_free(n);
    BN_CTX_free(ctx);
    return seconds;
}

void row(const char *name, const std::string &hex)
{
    SRPConstants c;
    c.N.SetHexStr(hex.c_str());
    c.g.SetHexStr("02");
    c.k.SetHexStr("03");
    const double start = threadSeconds();
    const SRPGroup::Verdict verdict = SRPGroup::check(c, [] { return false; });
    const double ours = threadSeconds() - start;
    const double reference = fullProofSeconds(hex);
    std::printf("%-22s %5d bits  ours %8.3f s  (%s)   full proof %8.3f s\n", name, c.N.GetNumBytes() * 8, ours,
                SRPGroup::describe(verdict), reference);
}

} // namespace

int main()
{
    std::printf("processor time of one group check, first time in the process\n");
    for (const char *bits : {"2048", "4096", "8192"}) {
        char *hex = BN_bn2hex(SRP_get_default_gN(bits)->N);
        row((std::string("published ") + bits).c_str(), hex);
        OPENSSL_free(hex);
    }
    for (int bits : {2048, 4096, 6144, 8192})
        row(("unpublished " + std::to_string(bits)).c_str(), testutil::unpublishedSafePrime(bits));
    return 0;
}
