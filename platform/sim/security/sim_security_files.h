/* Files of the sim state directory that hold the security service's settings: the device's
 * public key, its unique number, and the station's private key that signs for it. */
#ifndef PLSIM_SECURITY_FILES_H
#define PLSIM_SECURITY_FILES_H

/* PEM SubjectPublicKeyInfo of an RSA key: verifies proofs and decrypts RSA blocks. */
#define PLSIM_DEVICE_KEY_FILE "security/device_key.pub.pem"
/* The device unique number as packed hex text, one line. */
#define PLSIM_HUN_FILE "security/hun"
/* PEM PKCS#8 private key of the station (0600); the device never reads it. */
#define PLSIM_STATION_KEY_FILE "security/station_key.pem"

/* The longest device unique number the service hands out, in bytes. */
#define PLSIM_HUN_MAX 64

#endif
