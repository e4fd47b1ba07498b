/* Makes an Ed25519 key pair in a PKCS#11 token, which softhsm2-util cannot:
 *   ed25519_token_key MODULE TOKEN_LABEL PIN KEY_LABEL KEY_ID_HEX [no-public|mismatched]
 * through C_GenerateKeyPair with CKM_EC_EDWARDS_KEY_PAIR_GEN and the curve's OID. With
 * no-public, the public key object is destroyed afterwards (a token that keeps only the
 * private half); with mismatched, two pairs are made under the same label and id and the
 * first one's public key and the second one's private key destroyed (halves of two pairs).
 * Exit 77 when the token has no such mechanism, 1 on any other failure. */
#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char *what, CK_RV rv)
{
    fprintf(stderr, "ed25519_token_key: %s: CKR 0x%lx\n", what, (unsigned long)rv);
    return 1;
}

static CK_SLOT_ID find_slot(CK_FUNCTION_LIST *f, const char *label, int *found)
{
    CK_SLOT_ID slots[64];
    CK_ULONG count = 64;
    *found = 0;
    if (f->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK)
        return 0;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info;
        size_t n = strlen(label);
        if (f->C_GetTokenInfo(slots[i], &info) == CKR_OK && n <= sizeof info.label &&
            memcmp(info.label, label, n) == 0 && (n == sizeof info.label || info.label[n] == ' ')) {
            *found = 1;
            return slots[i];
        }
    }
    return 0;
}

static size_t parse_hex(const char *hex, unsigned char *out, size_t max)
{
    size_t n = 0;
    for (; hex[0] != '\0' && hex[1] != '\0' && n < max; hex += 2) {
        char byte[3] = {hex[0], hex[1], '\0'};
        out[n++] = (unsigned char)strtoul(byte, NULL, 16);
    }
    return n;
}

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: ed25519_token_key MODULE TOKEN PIN LABEL ID_HEX [no-public]\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW);
    CK_C_GetFunctionList get =
        module ? (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList") : NULL;
    CK_FUNCTION_LIST *f = NULL;
    if (get == NULL || get(&f) != CKR_OK)
        return fail("cannot load the module", 0);
    CK_RV rv = f->C_Initialize(NULL);
    if (rv != CKR_OK)
        return fail("C_Initialize", rv);
    int found = 0;
    CK_SLOT_ID slot = find_slot(f, argv[2], &found);
    if (!found)
        return fail("no such token", 0);
    CK_MECHANISM_INFO info;
    if (f->C_GetMechanismInfo(slot, CKM_EC_EDWARDS_KEY_PAIR_GEN, &info) != CKR_OK) {
        fprintf(stderr, "ed25519_token_key: the token has no CKM_EC_EDWARDS_KEY_PAIR_GEN\n");
        return 77;
    }
    CK_SESSION_HANDLE session;
    rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &session);
    if (rv != CKR_OK)
        return fail("C_OpenSession", rv);
    rv = f->C_Login(session, CKU_USER, (unsigned char *)argv[3], strlen(argv[3]));
    if (rv != CKR_OK)
        return fail("C_Login", rv);
    static unsigned char curve[] = {0x06, 0x03, 0x2b, 0x65, 0x70}; /* OID 1.3.101.112 */
    unsigned char id[64];
    CK_ULONG idLen = parse_hex(argv[5], id, sizeof id);
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {
        {CKA_EC_PARAMS, curve, sizeof curve},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_VERIFY, &yes, sizeof yes},
        {CKA_LABEL, argv[4], strlen(argv[4])},
        {CKA_ID, id, idLen},
    };
    CK_ATTRIBUTE priv[] = {
        {CKA_TOKEN, &yes, sizeof yes},         {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},     {CKA_SIGN, &yes, sizeof yes},
        {CKA_LABEL, argv[4], strlen(argv[4])}, {CKA_ID, id, idLen},
    };
    CK_MECHANISM gen = {CKM_EC_EDWARDS_KEY_PAIR_GEN, NULL, 0};
    const char *variant = argc == 7 ? argv[6] : "";
    CK_OBJECT_HANDLE pubKey, privKey, pubKey2, privKey2;
    rv = f->C_GenerateKeyPair(session, &gen, pub, sizeof pub / sizeof *pub, priv,
                              sizeof priv / sizeof *priv, &pubKey, &privKey);
    if (rv != CKR_OK)
        return fail("C_GenerateKeyPair", rv);
    if (strcmp(variant, "no-public") == 0 && (rv = f->C_DestroyObject(session, pubKey)) != CKR_OK)
        return fail("C_DestroyObject", rv);
    if (strcmp(variant, "mismatched") == 0) {
        rv = f->C_GenerateKeyPair(session, &gen, pub, sizeof pub / sizeof *pub, priv,
                                  sizeof priv / sizeof *priv, &pubKey2, &privKey2);
        if (rv == CKR_OK)
            rv = f->C_DestroyObject(session, pubKey);
        if (rv == CKR_OK)
            rv = f->C_DestroyObject(session, privKey2);
        if (rv != CKR_OK)
            return fail("two halves of two pairs", rv);
    }
    f->C_Logout(session);
    f->C_CloseSession(session);
    f->C_Finalize(NULL);
    return 0;
}
