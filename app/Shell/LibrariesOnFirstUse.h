#pragma once
// The libraries the client program loads on their first use, and the functions of each that the client calls,
// each as X(return type, name, parameters, arguments): the program defines them and loads the library on the
// first call of any (Shell/LibrariesOnFirstUse.cpp); the package's dependencies are computed from a program
// that refers to each (packaging/loaded_libraries.cpp).

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <libudev.h>
#include <sqlite3.h>

// The crypto library: the platform link's sign-in (SRP6's big numbers, SHA-1) and the update's signature.
#define QV_CRYPTO_FUNCTIONS(X)                                                                               \
    X(int, BIO_free, (BIO * a), (a))                                                                         \
    X(BIO *, BIO_new_mem_buf, (const void *buf, int len), (buf, len))                                        \
    X(void, BN_CTX_free, (BN_CTX * c), (c))                                                                  \
    X(BN_CTX *, BN_CTX_new, (void), ())                                                                      \
    X(void, BN_GENCB_free, (BN_GENCB * cb), (cb))                                                            \
    X(void *, BN_GENCB_get_arg, (BN_GENCB * cb), (cb))                                                       \
    X(BN_GENCB *, BN_GENCB_new, (void), ())                                                                  \
    X(void, BN_GENCB_set, (BN_GENCB * gencb, int (*callback)(int, int, BN_GENCB *), void *cb_arg),           \
      (gencb, callback, cb_arg))                                                                             \
    X(int, BN_add, (BIGNUM * r, const BIGNUM *a, const BIGNUM *b), (r, a, b))                                \
    X(int, BN_add_word, (BIGNUM * a, BN_ULONG w), (a, w))                                                    \
    X(char *, BN_bn2dec, (const BIGNUM *a), (a))                                                             \
    X(char *, BN_bn2hex, (const BIGNUM *a), (a))                                                             \
    X(int, BN_bn2lebinpad, (const BIGNUM *a, unsigned char *to, int tolen), (a, to, tolen))                  \
    X(int, BN_check_prime, (const BIGNUM *p, BN_CTX *ctx, BN_GENCB *cb), (p, ctx, cb))                       \
    X(void, BN_clear, (BIGNUM * a), (a))                                                                     \
    X(void, BN_clear_free, (BIGNUM * a), (a))                                                                \
    X(int, BN_cmp, (const BIGNUM *a, const BIGNUM *b), (a, b))                                               \
    X(BIGNUM *, BN_copy, (BIGNUM * a, const BIGNUM *b), (a, b))                                              \
    X(int, BN_div, (BIGNUM * dv, BIGNUM *rem, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx),                \
      (dv, rem, m, d, ctx))                                                                                  \
    X(BIGNUM *, BN_dup, (const BIGNUM *a), (a))                                                              \
    X(int, BN_exp, (BIGNUM * r, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx), (r, a, p, ctx))              \
    X(BN_ULONG, BN_get_word, (const BIGNUM *a), (a))                                                         \
    X(int, BN_hex2bn, (BIGNUM * *a, const char *str), (a, str))                                              \
    X(int, BN_is_negative, (const BIGNUM *b), (b))                                                           \
    X(int, BN_is_odd, (const BIGNUM *a), (a))                                                                \
    X(int, BN_is_one, (const BIGNUM *a), (a))                                                                \
    X(int, BN_is_zero, (const BIGNUM *a), (a))                                                               \
    X(BIGNUM *, BN_lebin2bn, (const unsigned char *s, int len, BIGNUM *ret), (s, len, ret))                  \
    X(int, BN_lshift, (BIGNUM * r, const BIGNUM *a, int n), (r, a, n))                                       \
    X(int, BN_mod_exp, (BIGNUM * r, const BIGNUM *a, const BIGNUM *p, const BIGNUM *m, BN_CTX *ctx),         \
      (r, a, p, m, ctx))                                                                                     \
    X(BN_ULONG, BN_mod_word, (const BIGNUM *a, BN_ULONG w), (a, w))                                          \
    X(int, BN_mul, (BIGNUM * r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx), (r, a, b, ctx))              \
    X(BIGNUM *, BN_new, (void), ())                                                                          \
    X(int, BN_nnmod, (BIGNUM * r, const BIGNUM *m, const BIGNUM *d, BN_CTX *ctx), (r, m, d, ctx))            \
    X(int, BN_num_bits, (const BIGNUM *a), (a))                                                              \
    X(int, BN_rand, (BIGNUM * rnd, int bits, int top, int bottom), (rnd, bits, top, bottom))                 \
    X(int, BN_rshift1, (BIGNUM * r, const BIGNUM *a), (r, a))                                                \
    X(int, BN_set_word, (BIGNUM * a, BN_ULONG w), (a, w))                                                    \
    X(int, BN_sub, (BIGNUM * r, const BIGNUM *a, const BIGNUM *b), (r, a, b))                                \
    X(const BIGNUM *, BN_value_one, (void), ())                                                              \
    X(void, CRYPTO_free, (void *ptr, const char *file, int line), (ptr, file, line))                         \
    X(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char *md, unsigned int *s), (ctx, md, s))         \
    X(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD *type, ENGINE *impl), (ctx, type, impl))       \
    X(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void *d, size_t cnt), (ctx, d, cnt))                   \
    X(int, EVP_DigestVerify,                                                                                 \
      (EVP_MD_CTX * ctx, const unsigned char *sigret, size_t siglen, const unsigned char *tbs, size_t tbslen), \
      (ctx, sigret, siglen, tbs, tbslen))                                                                    \
    X(int, EVP_DigestVerifyInit,                                                                             \
      (EVP_MD_CTX * ctx, EVP_PKEY_CTX * *pctx, const EVP_MD *type, ENGINE *e, EVP_PKEY *pkey),               \
      (ctx, pctx, type, e, pkey))                                                                            \
    X(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))                                                      \
    X(EVP_MD_CTX *, EVP_MD_CTX_new, (void), ())                                                              \
    X(void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))                                                        \
    X(int, EVP_PKEY_get_id, (const EVP_PKEY *pkey), (pkey))                                                  \
    X(const EVP_MD *, EVP_sha1, (void), ())                                                                  \
    X(void, OPENSSL_cleanse, (void *ptr, size_t len), (ptr, len))                                            \
    X(EVP_PKEY *, PEM_read_bio_PUBKEY, (BIO * out, EVP_PKEY **x, pem_password_cb *cb, void *u), (out, x, cb, u))

// SQLite: the client's records (ModelStore), opened once signed in.
#define QV_SQLITE_FUNCTIONS(X)                                                                               \
    X(int, sqlite3_bind_blob, (sqlite3_stmt * s, int i, const void *v, int n, void (*d)(void *)), (s, i, v, n, d)) \
    X(int, sqlite3_bind_double, (sqlite3_stmt * s, int i, double v), (s, i, v))                              \
    X(int, sqlite3_bind_int64, (sqlite3_stmt * s, int i, sqlite3_int64 v), (s, i, v))                        \
    X(int, sqlite3_bind_null, (sqlite3_stmt * s, int i), (s, i))                                             \
    X(int, sqlite3_bind_parameter_count, (sqlite3_stmt * s), (s))                                            \
    X(int, sqlite3_bind_text, (sqlite3_stmt * s, int i, const char *v, int n, void (*d)(void *)), (s, i, v, n, d)) \
    X(int, sqlite3_bind_zeroblob, (sqlite3_stmt * s, int i, int n), (s, i, n))                               \
    X(int, sqlite3_busy_handler, (sqlite3 * db, int (*handler)(void *, int), void *arg), (db, handler, arg)) \
    X(int, sqlite3_changes, (sqlite3 * db), (db))                                                            \
    X(int, sqlite3_clear_bindings, (sqlite3_stmt * s), (s))                                                  \
    X(int, sqlite3_close_v2, (sqlite3 * db), (db))                                                           \
    X(const void *, sqlite3_column_blob, (sqlite3_stmt * s, int i), (s, i))                                  \
    X(int, sqlite3_column_bytes, (sqlite3_stmt * s, int i), (s, i))                                          \
    X(int, sqlite3_column_count, (sqlite3_stmt * s), (s))                                                    \
    X(double, sqlite3_column_double, (sqlite3_stmt * s, int i), (s, i))                                      \
    X(sqlite3_int64, sqlite3_column_int64, (sqlite3_stmt * s, int i), (s, i))                                \
    X(const char *, sqlite3_column_name, (sqlite3_stmt * s, int i), (s, i))                                  \
    X(const unsigned char *, sqlite3_column_text, (sqlite3_stmt * s, int i), (s, i))                         \
    X(int, sqlite3_column_type, (sqlite3_stmt * s, int i), (s, i))                                           \
    X(void *, sqlite3_commit_hook, (sqlite3 * db, int (*hook)(void *), void *arg), (db, hook, arg))          \
    X(sqlite3 *, sqlite3_db_handle, (sqlite3_stmt * s), (s))                                                 \
    X(int, sqlite3_errcode, (sqlite3 * db), (db))                                                            \
    X(const char *, sqlite3_errmsg, (sqlite3 * db), (db))                                                    \
    X(const char *, sqlite3_errstr, (int code), (code))                                                      \
    X(int, sqlite3_exec,                                                                                     \
      (sqlite3 * db, const char *sql, int (*callback)(void *, int, char **, char **), void *arg, char **errmsg), \
      (db, sql, callback, arg, errmsg))                                                                      \
    X(int, sqlite3_finalize, (sqlite3_stmt * s), (s))                                                        \
    X(sqlite3_int64, sqlite3_last_insert_rowid, (sqlite3 * db), (db))                                        \
    X(int, sqlite3_open_v2, (const char *file, sqlite3 **db, int flags, const char *vfs), (file, db, flags, vfs)) \
    X(int, sqlite3_prepare_v2, (sqlite3 * db, const char *sql, int n, sqlite3_stmt **s, const char **tail),  \
      (db, sql, n, s, tail))                                                                                 \
    X(int, sqlite3_reset, (sqlite3_stmt * s), (s))                                                           \
    X(const char *, sqlite3_sql, (sqlite3_stmt * s), (s))                                                    \
    X(int, sqlite3_step, (sqlite3_stmt * s), (s))

// udev: the USB devices' watch, started after the first window.
#define QV_UDEV_FUNCTIONS(X)                                                                                 \
    X(const char *, udev_device_get_action, (struct udev_device * d), (d))                                   \
    X(const char *, udev_device_get_devtype, (struct udev_device * d), (d))                                  \
    X(const char *, udev_device_get_property_value, (struct udev_device * d, const char *key), (d, key))     \
    X(const char *, udev_device_get_sysattr_value, (struct udev_device * d, const char *attr), (d, attr))    \
    X(struct udev_device *, udev_device_new_from_syspath, (struct udev * u, const char *path), (u, path))    \
    X(struct udev_device *, udev_device_unref, (struct udev_device * d), (d))                                \
    X(int, udev_enumerate_add_match_property, (struct udev_enumerate * e, const char *property, const char *value), \
      (e, property, value))                                                                                  \
    X(int, udev_enumerate_add_match_subsystem, (struct udev_enumerate * e, const char *subsystem), (e, subsystem)) \
    X(struct udev_list_entry *, udev_enumerate_get_list_entry, (struct udev_enumerate * e), (e))             \
    X(struct udev_enumerate *, udev_enumerate_new, (struct udev * u), (u))                                   \
    X(int, udev_enumerate_scan_devices, (struct udev_enumerate * e), (e))                                    \
    X(struct udev_enumerate *, udev_enumerate_unref, (struct udev_enumerate * e), (e))                       \
    X(const char *, udev_list_entry_get_name, (struct udev_list_entry * l), (l))                             \
    X(struct udev_list_entry *, udev_list_entry_get_next, (struct udev_list_entry * l), (l))                 \
    X(int, udev_monitor_enable_receiving, (struct udev_monitor * m), (m))                                    \
    X(int, udev_monitor_filter_add_match_subsystem_devtype,                                                  \
      (struct udev_monitor * m, const char *subsystem, const char *devtype), (m, subsystem, devtype))         \
    X(int, udev_monitor_get_fd, (struct udev_monitor * m), (m))                                              \
    X(struct udev_monitor *, udev_monitor_new_from_netlink, (struct udev * u, const char *name), (u, name))  \
    X(struct udev_device *, udev_monitor_receive_device, (struct udev_monitor * m), (m))                     \
    X(struct udev_monitor *, udev_monitor_unref, (struct udev_monitor * m), (m))                             \
    X(struct udev *, udev_new, (void), ())                                                                   \
    X(struct udev *, udev_unref, (struct udev * u), (u))
