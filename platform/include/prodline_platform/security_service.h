/* Security service: RSA with the device's own public key, and the device unique number.
 * Every call returns 0 for success. */
#ifndef PRODLINE_PLATFORM_SECURITY_SERVICE_H
#define PRODLINE_PLATFORM_SECURITY_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t *data;
    uint16_t dataLen;
} LsaBlob;

/* Value of LsaDataRSAPublicDecrypt's mode that selects PKCS#1 v1.5 padding. */
enum { LSA_RSA_PADDING_PKCS1 = 2 };

/* blobs[0] is the signed data, blobs[1] an RSA-PSS/SHA-256 signature over it. */
int32_t LsaDataSetSHA256RSACheckPSS(const LsaBlob *blobs, uint32_t param1, uint32_t param2);
/* Decrypts in with the public key into at most outSize bytes of out. */
int32_t LsaDataRSAPublicDecrypt(const LsaBlob *in, uint32_t mode, uint8_t *out, uint32_t outSize,
                                uint32_t *outLen);
/* Length in bytes of the device unique number; 0 on failure. */
uint32_t LsaGetHunLength(void);
/* Copies hunLength bytes of the device unique number into buf (bufLen bytes). */
int32_t LsaGetHunByLength(uint8_t *buf, uint32_t bufLen, uint32_t hunLength);

#ifdef __cplusplus
}
#endif

#endif
