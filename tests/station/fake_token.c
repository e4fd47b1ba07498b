/* A PKCS#11 module of one token whose user PIN is locked, for the refusal that a software
 * token does not reach by failed logins: PRODLINE_FAKE_TOKEN=flag reports the lock in the
 * token's flags, PRODLINE_FAKE_TOKEN=login only when a login is tried. A module that cannot be
 * used at all: PRODLINE_FAKE_TOKEN=no-list fails C_GetFunctionList, =no-init fails C_Initialize,
 * =no-locking refuses to lock for itself (and so is called one thread at a time).
 * PRODLINE_FAKE_TOKEN=sign: a token that logs in and signs with one RSA key (its signatures
 * are a fixed pattern, which no device accepts), and after PRODLINE_FAKE_TOKEN_SIGNS
 * signatures fails every call to sign with the code PRODLINE_FAKE_TOKEN_RV (hex; default
 * CKR_DEVICE_REMOVED), as a token pulled out mid-batch does. PRODLINE_FAKE_TOKEN_KEY makes the
 * token or its key odd in one way: type-N (a key of type N, hex), no-sign (CKA_SIGN false),
 * no-modulus / empty-modulus / zero-modulus / padded-modulus (a modulus that cannot be read,
 * of no bytes, of zero bytes only, or with a zero byte in front), no-exponent /
 * empty-exponent, two-tokens, two-keys, no-slots, no-mechanisms, no-login (a token that needs
 * no login), one-session (a token that opens one session only), and the module: no-functions
 * (C_GetFunctionList gives no list) and initialized (C_Initialize says it was already). */
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <stdlib.h>
#include <string.h>

#define KEY_BYTES 256

static int mode_is(const char *mode)
{
    const char *given = getenv("PRODLINE_FAKE_TOKEN");
    return given != NULL && strcmp(given, mode) == 0;
}

static int locked_in_flags(void) { return mode_is("flag"); }

static int key_is(const char *oddity)
{
    const char *given = getenv("PRODLINE_FAKE_TOKEN_KEY");
    return given != NULL && strcmp(given, oddity) == 0;
}

static unsigned long setting(const char *name, unsigned long otherwise)
{
    const char *text = getenv(name);
    return text != NULL && *text != '\0' ? strtoul(text, NULL, 16) : otherwise;
}

static CK_RV initialize(void *args)
{
    if (mode_is("no-init"))
        return CKR_DEVICE_ERROR;
    if (key_is("initialized"))
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (mode_is("no-locking") && args != NULL)
        return CKR_CANT_LOCK;
    return CKR_OK;
}

static CK_RV finalize(void *reserved)
{
    (void)reserved;
    return CKR_OK;
}

static CK_RV slot_list(CK_BBOOL present, CK_SLOT_ID *slots, CK_ULONG *count)
{
    (void)present;
    CK_ULONG have = key_is("no-slots") ? 0 : key_is("two-tokens") ? 2 : 1;
    if (slots != NULL && *count < have)
        return CKR_BUFFER_TOO_SMALL;
    for (CK_ULONG i = 0; slots != NULL && i < have; ++i)
        slots[i] = 7 + i;
    *count = have;
    return CKR_OK;
}

static CK_RV token_info(CK_SLOT_ID slot, CK_TOKEN_INFO *info)
{
    if (slot != 7 && !(slot == 8 && key_is("two-tokens")))
        return CKR_SLOT_ID_INVALID;
    memset(info, ' ', sizeof *info);
    memcpy(info->label, "fake", 4);
    info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
    if (!key_is("no-login"))
        info->flags |= CKF_LOGIN_REQUIRED;
    if (locked_in_flags())
        info->flags |= CKF_USER_PIN_LOCKED;
    return CKR_OK;
}

static CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, void *app, CK_NOTIFY notify,
                          CK_SESSION_HANDLE *session)
{
    (void)flags;
    (void)app;
    (void)notify;
    static int opened;
    if (slot != 7)
        return CKR_SLOT_ID_INVALID;
    if (key_is("one-session") && __atomic_fetch_add(&opened, 1, __ATOMIC_SEQ_CST) > 0)
        return CKR_SESSION_COUNT;
    *session = 1;
    return CKR_OK;
}

static CK_RV close_session(CK_SESSION_HANDLE session)
{
    return session == 1 ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

static CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, unsigned char *pin, CK_ULONG len)
{
    (void)session;
    (void)user;
    (void)pin;
    (void)len;
    return mode_is("sign") ? CKR_OK : CKR_PIN_LOCKED;
}

static int found;

static CK_RV find_init(CK_SESSION_HANDLE session, CK_ATTRIBUTE *match, CK_ULONG count)
{
    (void)session;
    (void)match;
    (void)count;
    found = 0;
    return CKR_OK;
}

static CK_RV find(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *objects, CK_ULONG max,
                  CK_ULONG *count)
{
    (void)session;
    *count = 0;
    if (!found && max > 0) {
        objects[0] = 5;
        *count = 1;
        if (key_is("two-keys") && max > 1)
            objects[1] = 6, *count = 2;
        found = 1;
    }
    return CKR_OK;
}

static CK_RV find_final(CK_SESSION_HANDLE session)
{
    (void)session;
    return CKR_OK;
}

static CK_RV attribute(CK_ATTRIBUTE *attr)
{
    const char *given = getenv("PRODLINE_FAKE_TOKEN_KEY");
    CK_KEY_TYPE type =
        given != NULL && strncmp(given, "type-", 5) == 0 ? strtoul(given + 5, NULL, 16) : CKK_RSA;
    CK_BBOOL sign = key_is("no-sign") ? CK_FALSE : CK_TRUE;
    static const unsigned char exponent[] = {1, 0, 1};
    /* A zero byte in front when asked: the same 2048-bit number. */
    unsigned char modulus[KEY_BYTES + 1] = {0};
    unsigned char *n = modulus + 1;
    memset(n, key_is("zero-modulus") ? 0 : 0x5a, KEY_BYTES);
    if (!key_is("zero-modulus"))
        n[0] = 0xc0, n[KEY_BYTES - 1] = 0x01;
    const void *value;
    CK_ULONG len;
    switch (attr->type) {
    case CKA_KEY_TYPE:
        value = &type, len = sizeof type;
        break;
    case CKA_SIGN:
        value = &sign, len = sizeof sign;
        break;
    case CKA_MODULUS:
        if (key_is("no-modulus"))
            return CKR_FUNCTION_FAILED;
        value = key_is("padded-modulus") ? modulus : n;
        len = key_is("empty-modulus") ? 0 : key_is("padded-modulus") ? KEY_BYTES + 1 : KEY_BYTES;
        break;
    case CKA_PUBLIC_EXPONENT:
        if (key_is("no-exponent"))
            return CKR_FUNCTION_FAILED;
        value = exponent, len = key_is("empty-exponent") ? 0 : sizeof exponent;
        break;
    default:
        attr->ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (attr->pValue != NULL && attr->ulValueLen < len)
        return CKR_BUFFER_TOO_SMALL;
    if (attr->pValue != NULL)
        memcpy(attr->pValue, value, len);
    attr->ulValueLen = len;
    return CKR_OK;
}

static CK_RV attributes(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE *attrs,
                        CK_ULONG count)
{
    (void)session;
    (void)object;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_RV one = attribute(&attrs[i]);
        if (one != CKR_OK)
            rv = one;
    }
    return rv;
}

static const CK_MECHANISM_TYPE mechanisms[] = {CKM_RSA_PKCS, CKM_RSA_PKCS_PSS};

static CK_RV mechanism_list(CK_SLOT_ID slot, CK_MECHANISM_TYPE *list, CK_ULONG *count)
{
    (void)slot;
    CK_ULONG have = key_is("no-mechanisms") ? 0 : 2;
    if (list != NULL && *count < have)
        return CKR_BUFFER_TOO_SMALL;
    if (list != NULL)
        memcpy(list, mechanisms, have * sizeof *mechanisms);
    *count = have;
    return CKR_OK;
}

static CK_RV mechanism_info(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info)
{
    (void)slot;
    (void)type;
    memset(info, 0, sizeof *info);
    info->ulMinKeySize = 1024;
    info->ulMaxKeySize = 4096;
    info->flags = CKF_SIGN;
    return CKR_OK;
}

static CK_RV sign_init(CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key)
{
    (void)session;
    (void)mechanism;
    (void)key;
    return CKR_OK;
}

static unsigned long signatures;

static CK_RV sign(CK_SESSION_HANDLE session, unsigned char *data, CK_ULONG len,
                  unsigned char *signature, CK_ULONG *signatureLen)
{
    (void)session;
    (void)data;
    (void)len;
    if (signature == NULL || *signatureLen < KEY_BYTES) {
        *signatureLen = KEY_BYTES;
        return signature == NULL ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }
    if (__atomic_fetch_add(&signatures, 1, __ATOMIC_SEQ_CST) >=
        setting("PRODLINE_FAKE_TOKEN_SIGNS", (unsigned long)-1))
        return setting("PRODLINE_FAKE_TOKEN_RV", CKR_DEVICE_REMOVED);
    memset(signature, 0x3c, KEY_BYTES);
    *signatureLen = KEY_BYTES;
    return CKR_OK;
}

static CK_FUNCTION_LIST functions;

CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    if (mode_is("no-list"))
        return CKR_GENERAL_ERROR;
    if (key_is("no-functions")) {
        *list = NULL;
        return CKR_OK;
    }
    functions.version.major = 2;
    functions.version.minor = 40;
    functions.C_Initialize = initialize;
    functions.C_Finalize = finalize;
    functions.C_GetSlotList = slot_list;
    functions.C_GetTokenInfo = token_info;
    functions.C_OpenSession = open_session;
    functions.C_CloseSession = close_session;
    functions.C_Login = login;
    functions.C_FindObjectsInit = find_init;
    functions.C_FindObjects = find;
    functions.C_FindObjectsFinal = find_final;
    functions.C_GetAttributeValue = attributes;
    functions.C_GetMechanismList = mechanism_list;
    functions.C_GetMechanismInfo = mechanism_info;
    functions.C_SignInit = sign_init;
    functions.C_Sign = sign;
    *list = &functions;
    return CKR_OK;
}
