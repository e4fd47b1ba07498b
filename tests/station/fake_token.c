/* A PKCS#11 module of one token whose user PIN is locked, for the refusal that a software
 * token does not reach by failed logins: PRODLINE_FAKE_TOKEN=flag reports the lock in the
 * token's flags, PRODLINE_FAKE_TOKEN=login only when a login is tried. A module that cannot be
 * used at all: PRODLINE_FAKE_TOKEN=no-list fails C_GetFunctionList, =no-init fails C_Initialize,
 * =no-locking refuses to lock for itself (and so is called one thread at a time). It offers
 * only the calls that a station makes up to its login. */
#include <p11-kit-1/p11-kit/pkcs11.h>
#include <stdlib.h>
#include <string.h>

static int mode_is(const char *mode)
{
    const char *given = getenv("PRODLINE_FAKE_TOKEN");
    return given != NULL && strcmp(given, mode) == 0;
}

static int locked_in_flags(void) { return mode_is("flag"); }

static CK_RV initialize(void *args)
{
    if (mode_is("no-init"))
        return CKR_DEVICE_ERROR;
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
    if (slots != NULL && *count < 1)
        return CKR_BUFFER_TOO_SMALL;
    if (slots != NULL)
        slots[0] = 7;
    *count = 1;
    return CKR_OK;
}

static CK_RV token_info(CK_SLOT_ID slot, CK_TOKEN_INFO *info)
{
    if (slot != 7)
        return CKR_SLOT_ID_INVALID;
    memset(info, ' ', sizeof *info);
    memcpy(info->label, "fake", 4);
    info->flags = CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED;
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
    if (slot != 7)
        return CKR_SLOT_ID_INVALID;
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
    return CKR_PIN_LOCKED;
}

static CK_FUNCTION_LIST functions;

CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list)
{
    if (mode_is("no-list"))
        return CKR_GENERAL_ERROR;
    functions.version.major = 2;
    functions.version.minor = 40;
    functions.C_Initialize = initialize;
    functions.C_Finalize = finalize;
    functions.C_GetSlotList = slot_list;
    functions.C_GetTokenInfo = token_info;
    functions.C_OpenSession = open_session;
    functions.C_CloseSession = close_session;
    functions.C_Login = login;
    *list = &functions;
    return CKR_OK;
}
