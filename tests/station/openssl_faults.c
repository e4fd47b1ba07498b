/* Loaded ahead of libcrypto (LD_PRELOAD) into the tool: PRODLINE_OPENSSL_FAIL=name[:N] makes
 * the Nth call (the first when N is left out) of one of the OpenSSL calls below fail as
 * OpenSSL reports a failure, without reaching OpenSSL; every other call passes on. The
 * failures that a sound key and a working library never give. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <string.h>

/* Defines functions with the names and signatures of OpenSSL's own, so that calls bind here first
   when the library is preloaded. A wrapper asks fails_now with its own name; on yes it returns its
   failure value and leaves the caller's output parameters untouched. Otherwise it finds the next
   definition with dlsym(RTLD_NEXT), keeps that pointer for later calls and forwards the arguments.
   The wrappers share the one counter in fails_now, which works because the variable names a single
   function. After the chosen call has failed, later calls of that function pass on again. */
static int fails_now(const char *name)
{
    /* Moves only for the function that the variable names, since other names return before the
       increment. With BN_bin2bn:3 the first two calls get 1 and 2 and pass, the third gets 3 and
       fails, the fourth passes. */
    static unsigned long calls;
    const char *spec = getenv("PRODLINE_OPENSSL_FAIL");
    size_t len = strlen(name);
    /* The character after the match must end the name, or a short name would also match a longer
       one: with EVP_DigestSignInit set, a call of EVP_DigestSign finds 'I' at spec[14] and passes
       on. */
    if (spec == NULL || strncmp(spec, name, len) != 0 || (spec[len] != '\0' && spec[len] != ':'))
        return 0;
    /* A colon with no digits after it gives 0, which the first call's count of 1 has already
       passed, so no call fails then. */
    unsigned long at = spec[len] == ':' ? strtoul(spec + len + 1, NULL, 10) : 1;
    /* The increment and the read are one atomic step, so two threads calling at once get different
       numbers and just one of them can match. */
    return __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == at;
}

/* name's definition: the failure value when it is to fail, else the next definition's
 * answer. */
#define FAIL_OR_PASS(ret, name, failure, params, args)     \
    ret name params                                        \
    {                                                      \
        static ret(*next) params;                          \
        if (fails_now(#name))                              \
            return failure;                                \
        if (next == NULL)                                  \
            next = (ret(*) params)dlsym(RTLD_NEXT, #name); \
        return next args;                                  \
    }

FAIL_OR_PASS(BIO *, BIO_new_mem_buf, NULL, (const void *buf, int len), (buf, len))
FAIL_OR_PASS(EVP_PKEY *, EVP_PKEY_dup, NULL, (EVP_PKEY * key), (key))
FAIL_OR_PASS(EVP_MD_CTX *, EVP_MD_CTX_new, NULL, (void), ())
FAIL_OR_PASS(int, EVP_DigestSignInit, 0,
             (EVP_MD_CTX * ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e, EVP_PKEY *key),
             (ctx, pctx, type, e, key))
FAIL_OR_PASS(int, EVP_DigestSign, 0,
             (EVP_MD_CTX * ctx, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
              size_t tbslen),
             (ctx, sig, siglen, tbs, tbslen))
FAIL_OR_PASS(int, EVP_PKEY_CTX_set_rsa_padding, 0, (EVP_PKEY_CTX * ctx, int pad), (ctx, pad))
FAIL_OR_PASS(int, EVP_PKEY_CTX_set_rsa_mgf1_md, 0, (EVP_PKEY_CTX * ctx, const EVP_MD *md),
             (ctx, md))
FAIL_OR_PASS(int, EVP_PKEY_CTX_set_rsa_pss_saltlen, 0, (EVP_PKEY_CTX * ctx, int len), (ctx, len))
FAIL_OR_PASS(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_pkey, NULL,
             (OSSL_LIB_CTX * libctx, EVP_PKEY *key, const char *propq), (libctx, key, propq))
FAIL_OR_PASS(int, EVP_PKEY_pairwise_check, 0, (EVP_PKEY_CTX * ctx), (ctx))
FAIL_OR_PASS(int, EVP_PKEY_sign_init, 0, (EVP_PKEY_CTX * ctx), (ctx))
FAIL_OR_PASS(int, EVP_PKEY_sign, 0,
             (EVP_PKEY_CTX * ctx, unsigned char *sig, size_t *siglen, const unsigned char *tbs,
              size_t tbslen),
             (ctx, sig, siglen, tbs, tbslen))
FAIL_OR_PASS(int, PEM_write_bio_PrivateKey, 0,
             (BIO * out, const EVP_PKEY *key, const EVP_CIPHER *enc, const unsigned char *kstr,
              int klen, pem_password_cb *cb, void *u),
             (out, key, enc, kstr, klen, cb, u))
FAIL_OR_PASS(int, PEM_write_bio_PUBKEY, 0, (BIO * out, const EVP_PKEY *key), (out, key))
FAIL_OR_PASS(int, RAND_bytes, 0, (unsigned char *buf, int num), (buf, num))
FAIL_OR_PASS(int, EVP_DigestVerifyInit, 0,
             (EVP_MD_CTX * ctx, EVP_PKEY_CTX **pctx, const EVP_MD *type, ENGINE *e, EVP_PKEY *key),
             (ctx, pctx, type, e, key))
FAIL_OR_PASS(int, EVP_PKEY_verify_recover_init, 0, (EVP_PKEY_CTX * ctx), (ctx))
FAIL_OR_PASS(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX * ctx, const EVP_MD *type, ENGINE *impl),
             (ctx, type, impl))
FAIL_OR_PASS(int, EVP_DigestUpdate, 0, (EVP_MD_CTX * ctx, const void *data, size_t len),
             (ctx, data, len))
FAIL_OR_PASS(int, EVP_MD_CTX_copy_ex, 0, (EVP_MD_CTX * out, const EVP_MD_CTX *in), (out, in))
FAIL_OR_PASS(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX * ctx, unsigned char *md, unsigned int *len),
             (ctx, md, len))
FAIL_OR_PASS(int, i2d_PUBKEY, -1, (const EVP_PKEY *key, unsigned char **out), (key, out))
FAIL_OR_PASS(BIGNUM *, BN_bin2bn, NULL, (const unsigned char *bytes, int len, BIGNUM *ret),
             (bytes, len, ret))
FAIL_OR_PASS(OSSL_PARAM_BLD *, OSSL_PARAM_BLD_new, NULL, (void), ())
FAIL_OR_PASS(int, OSSL_PARAM_BLD_push_BN, 0,
             (OSSL_PARAM_BLD * build, const char *key, const BIGNUM *bn), (build, key, bn))
FAIL_OR_PASS(OSSL_PARAM *, OSSL_PARAM_BLD_to_param, NULL, (OSSL_PARAM_BLD * build), (build))
FAIL_OR_PASS(EVP_PKEY_CTX *, EVP_PKEY_CTX_new_from_name, NULL,
             (OSSL_LIB_CTX * libctx, const char *name, const char *propq), (libctx, name, propq))
FAIL_OR_PASS(int, EVP_PKEY_fromdata_init, 0, (EVP_PKEY_CTX * ctx), (ctx))
FAIL_OR_PASS(int, EVP_PKEY_fromdata, 0,
             (EVP_PKEY_CTX * ctx, EVP_PKEY **key, int selection, OSSL_PARAM params[]),
             (ctx, key, selection, params))
