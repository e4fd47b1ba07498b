/* Host security service on OpenSSL 3. The device's RSA public key and its unique number are
 * files of the sim state directory (sim_security_files.h). Signatures are RSA-PSS with SHA-256,
 * MGF1 with SHA-256 and a salt as long as the digest; the two parameters of the check select
 * nothing here, as the service has one key and one scheme. Public-key decryption removes
 * PKCS#1 v1.5 (type 1) padding.
 *
 * The parsed key and the unique number's text are kept between calls and read again only when
 * their file changed (device, inode, size or modification time), looked at at most every
 * PRODLINE_SIM_RECHECK_MS milliseconds (file_watch.h), each under a lock of its own: any
 * thread may call any function. A missing or unreadable key refuses every call that needs
 * it; a key file that does not parse refuses until it changes. Either file is read only when
 * it is a regular file of this user's, of sane size, in a state directory that is not refused
 * (safefile.h). */
#define _POSIX_C_SOURCE 200809L
#include "prodline_platform/security_service.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_cache.h"
#include "file_watch.h"
#include "safefile.h"
#include "sim_security_files.h"

/* Far more than the PEM of the largest RSA public key anyone uses. */
enum { KEY_FILE_MAX = 64 * 1024 };

static pthread_mutex_t g_keyLock = PTHREAD_MUTEX_INITIALIZER;
static EVP_PKEY *g_key;                   /* the parsed device key, or NULL; guarded by g_keyLock */
static struct plsim_file_watch g_keyFile; /* the file g_key was parsed from */

/* Room to tell a file longer than the longest number apart: it fills the buffer. */
static char g_hunBytes[2 * PLSIM_HUN_MAX + 3];
static struct plsim_file_cache g_hunText = PLSIM_FILE_CACHE_INIT(g_hunBytes, sizeof g_hunBytes);

static void drop_key(void)
{
    EVP_PKEY_free(g_key);
    g_key = NULL;
}

/* Parses the key file anew into g_key; called with g_keyLock held. The identity is taken
 * from the bytes read, so that it always describes the text parsed. The whole text is the
 * PEM, NUL bytes included: a stream reader would stop a line at a NUL and take a key that
 * the file's text does not hold. */
static void reload_key(int state)
{
    drop_key();
    plsim_file_watch_forget(&g_keyFile);
    char *text = malloc(KEY_FILE_MAX);
    if (text == NULL)
        return;
    struct stat st;
    ssize_t n = sf_read_at(state, PLSIM_DEVICE_KEY_FILE, text, KEY_FILE_MAX, &st);
    BIO *bio = n >= 0 ? BIO_new_mem_buf(text, (int)n) : NULL;
    if (bio != NULL) {
        plsim_file_watch_read(&g_keyFile, &st);
        EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, NULL, NULL, NULL);
        if (key != NULL && EVP_PKEY_is_a(key, "RSA"))
            g_key = key;
        else
            EVP_PKEY_free(key);
        BIO_free(bio);
    }
    free(text);
    ERR_clear_error();
}

/* The device key with a reference of the caller's own (EVP_PKEY_free drops it), so that a
 * reload by another thread cannot free it in use; NULL when there is no usable key. */
static EVP_PKEY *acquire_device_key(void)
{
    pthread_mutex_lock(&g_keyLock);
    int state = -1;
    switch (plsim_file_watch_look(&g_keyFile, PLSIM_DEVICE_KEY_FILE, &state)) {
    case PLSIM_LOOK_KEEP:
        break;
    case PLSIM_LOOK_READ:
        reload_key(state);
        close(state);
        break;
    case PLSIM_LOOK_GONE:
    case PLSIM_LOOK_REFUSED:
        drop_key();
        break;
    }
    EVP_PKEY *key = g_key;
    if (key != NULL)
        EVP_PKEY_up_ref(key);
    pthread_mutex_unlock(&g_keyLock);
    return key;
}

/* Leaves the thread's OpenSSL error queue empty for the caller. Clearing costs a few hundred
 * nanoseconds even when there is nothing to clear, looking a fraction of that. */
static void drop_openssl_errors(void)
{
    if (ERR_peek_error() != 0)
        ERR_clear_error();
}

static int blob_usable(const LsaBlob *blob) { return blob->data != NULL && blob->dataLen != 0; }

static int verify_pss(EVP_PKEY *key, const LsaBlob *data, const LsaBlob *signature)
{
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_PKEY_CTX *pctx = NULL; /* owned by md */
    int ok =
        md != NULL && EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), NULL, key) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
        EVP_DigestVerify(md, signature->data, signature->dataLen, data->data, data->dataLen) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

int32_t LsaDataSetSHA256RSACheckPSS(const LsaBlob *blobs, uint32_t param1, uint32_t param2)
{
    (void)param1;
    (void)param2;
    if (blobs == NULL || !blob_usable(&blobs[0]) || !blob_usable(&blobs[1]))
        return -1;
    EVP_PKEY *key = acquire_device_key();
    if (key == NULL)
        return -1;
    int ok = verify_pss(key, &blobs[0], &blobs[1]);
    EVP_PKEY_free(key);
    drop_openssl_errors();
    return ok ? 0 : -1;
}

/* Recovers the data of in into a new block of *len bytes; NULL on failure. */
static unsigned char *recover_pkcs1(EVP_PKEY *key, const LsaBlob *in, size_t *len)
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_pkey(NULL, key, NULL);
    unsigned char *data = NULL;
    int ok = ctx != NULL && EVP_PKEY_verify_recover_init(ctx) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_verify_recover(ctx, NULL, len, in->data, in->dataLen) == 1 &&
             (data = malloc(*len)) != NULL &&
             EVP_PKEY_verify_recover(ctx, data, len, in->data, in->dataLen) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        free(data);
        return NULL;
    }
    return data;
}

int32_t LsaDataRSAPublicDecrypt(const LsaBlob *in, uint32_t mode, uint8_t *out, uint32_t outSize,
                                uint32_t *outLen)
{
    if (in == NULL || !blob_usable(in) || out == NULL || mode != LSA_RSA_PADDING_PKCS1)
        return -1;
    EVP_PKEY *key = acquire_device_key();
    if (key == NULL)
        return -1;
    size_t len = 0;
    unsigned char *data = recover_pkcs1(key, in, &len);
    EVP_PKEY_free(key);
    drop_openssl_errors();
    int ok = data != NULL && len <= outSize;
    if (ok) {
        memcpy(out, data, len);
        if (outLen != NULL)
            *outLen = (uint32_t)len;
    }
    free(data);
    return ok ? 0 : -1;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* The device unique number from its text of n bytes into hun (PLSIM_HUN_MAX bytes): its
 * length, or 0 when the text is empty, too long or not packed hex. */
static uint32_t parse_hun(const char *text, size_t n, uint8_t *hun)
{
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        --n;
    if (n == 0 || n % 2 != 0 || n > (size_t)2 * PLSIM_HUN_MAX)
        return 0;
    for (size_t i = 0; i < n; i += 2) {
        int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return 0;
        hun[i / 2] = (uint8_t)(high << 4 | low);
    }
    return (uint32_t)(n / 2);
}

/* The device unique number from its file into hun (PLSIM_HUN_MAX bytes): its length, or 0
 * when the file is missing or too long, or its text gives no number. */
static uint32_t read_hun(uint8_t *hun)
{
    uint32_t len = 0;
    if (plsim_file_cache_lock(&g_hunText, PLSIM_HUN_FILE) == PLSIM_CONTENT_WHOLE)
        len = parse_hun(g_hunText.content, g_hunText.size, hun);
    plsim_file_cache_unlock(&g_hunText);
    return len;
}

uint32_t LsaGetHunLength(void)
{
    uint8_t hun[PLSIM_HUN_MAX];
    return read_hun(hun);
}

int32_t LsaGetHunByLength(uint8_t *buf, uint32_t bufLen, uint32_t hunLength)
{
    uint8_t hun[PLSIM_HUN_MAX];
    uint32_t len = read_hun(hun);
    if (buf == NULL || len == 0 || hunLength != len || bufLen < hunLength)
        return -1;
    memcpy(buf, hun, len);
    return 0;
}
