/* A PKCS#11 module in front of a real one (PRODLINE_FAULTY_TOKEN_MODULE, e.g. SoftHSM2) that
 * passes every call on, except that PRODLINE_FAULTY_TOKEN_FAIL=C_Name[:N] makes the Nth call
 * of C_Name (the first when N is left out) return CKR_DEVICE_ERROR without reaching the real
 * module: a token that fails at one chosen step, which a working token never does.
 * PRODLINE_FAULTY_TOKEN_FAIL=C_Sign:short instead answers the first C_Sign with
 * CKR_BUFFER_TOO_SMALL and the length that the signature needs, as a token may. */
#include <dlfcn.h>
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <stdlib.h>
#include <string.h>

static CK_FUNCTION_LIST *real;
static CK_FUNCTION_LIST faulty;
static void *real_module;

/* Whether this call of the function named is the one to fail. */
static int fails_now(const char *name)
{
    static unsigned long calls;
    const char *spec = getenv("PRODLINE_FAULTY_TOKEN_FAIL");
    size_t len = strlen(name);
    if (spec == NULL || strncmp(spec, name, len) != 0 || (spec[len] != '\0' && spec[len] != ':'))
        return 0;
    unsigned long at = spec[len] == ':' ? strtoul(spec + len + 1, NULL, 10) : 1;
    return __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) == at;
}

static int sign_answers_short(void)
{
    static int answered;
    const char *spec = getenv("PRODLINE_FAULTY_TOKEN_FAIL");
    return spec != NULL && strcmp(spec, "C_Sign:short") == 0 &&
           !__atomic_exchange_n(&answered, 1, __ATOMIC_SEQ_CST);
}

#define FAIL_OR_PASS(name, call) return fails_now(#name) ? CKR_DEVICE_ERROR : real->call

static CK_RV get_slot_list(CK_BBOOL present, CK_SLOT_ID *slots, CK_ULONG *count)
{
    FAIL_OR_PASS(C_GetSlotList, C_GetSlotList(present, slots, count));
}

static CK_RV get_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO *info)
{
    FAIL_OR_PASS(C_GetTokenInfo, C_GetTokenInfo(slot, info));
}

static CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, void *app, CK_NOTIFY notify,
                          CK_SESSION_HANDLE *session)
{
    FAIL_OR_PASS(C_OpenSession, C_OpenSession(slot, flags, app, notify, session));
}

static CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, unsigned char *pin, CK_ULONG len)
{
    FAIL_OR_PASS(C_Login, C_Login(session, user, pin, len));
}

static CK_RV find_objects_init(CK_SESSION_HANDLE session, CK_ATTRIBUTE *match, CK_ULONG count)
{
    FAIL_OR_PASS(C_FindObjectsInit, C_FindObjectsInit(session, match, count));
}

static CK_RV find_objects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE *found, CK_ULONG max,
                          CK_ULONG *count)
{
    FAIL_OR_PASS(C_FindObjects, C_FindObjects(session, found, max, count));
}

static CK_RV get_attribute_value(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                                 CK_ATTRIBUTE *attributes, CK_ULONG count)
{
    FAIL_OR_PASS(C_GetAttributeValue, C_GetAttributeValue(session, object, attributes, count));
}

static CK_RV get_mechanism_list(CK_SLOT_ID slot, CK_MECHANISM_TYPE *list, CK_ULONG *count)
{
    FAIL_OR_PASS(C_GetMechanismList, C_GetMechanismList(slot, list, count));
}

static CK_RV get_mechanism_info(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info)
{
    FAIL_OR_PASS(C_GetMechanismInfo, C_GetMechanismInfo(slot, type, info));
}

static CK_RV sign_init(CK_SESSION_HANDLE session, CK_MECHANISM *mechanism, CK_OBJECT_HANDLE key)
{
    FAIL_OR_PASS(C_SignInit, C_SignInit(session, mechanism, key));
}

static CK_RV sign(CK_SESSION_HANDLE session, unsigned char *data, CK_ULONG len,
                  unsigned char *signature, CK_ULONG *signatureLen)
{
    if (sign_answers_short()) {
        /* A null buffer asks only for the length and leaves the operation active. */
        CK_RV rv = real->C_Sign(session, data, len, NULL, signatureLen);
        return rv == CKR_OK ? CKR_BUFFER_TOO_SMALL : rv;
    }
    FAIL_OR_PASS(C_Sign, C_Sign(session, data, len, signature, signatureLen));
}

__attribute__((destructor)) static void unload_real(void)
{
    if (real_module != NULL)
        dlclose(real_module);
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    const char *path = getenv("PRODLINE_FAULTY_TOKEN_MODULE");
    if (real == NULL) {
        if (path == NULL || (real_module = dlopen(path, RTLD_NOW | RTLD_LOCAL)) == NULL)
            return CKR_GENERAL_ERROR;
        CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(real_module, "C_GetFunctionList");
        if (get == NULL || get(&real) != CKR_OK)
            return CKR_GENERAL_ERROR;
    }
    faulty = *real;
    faulty.C_GetSlotList = get_slot_list;
    faulty.C_GetTokenInfo = get_token_info;
    faulty.C_OpenSession = open_session;
    faulty.C_Login = login;
    faulty.C_FindObjectsInit = find_objects_init;
    faulty.C_FindObjects = find_objects;
    faulty.C_GetAttributeValue = get_attribute_value;
    faulty.C_GetMechanismList = get_mechanism_list;
    faulty.C_GetMechanismInfo = get_mechanism_info;
    faulty.C_SignInit = sign_init;
    faulty.C_Sign = sign;
    *list = &faulty;
    return CKR_OK;
}
