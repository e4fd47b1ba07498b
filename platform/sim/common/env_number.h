/* Numbers that the stand-ins take from the environment, such as their intervals and waits. */
#ifndef PLSIM_ENV_NUMBER_H
#define PLSIM_ENV_NUMBER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The decimal number of milliseconds that the variable name holds: 0 to 999999999 (some
 * eleven days), written in digits only; def when it is unset or empty; -1 for anything
 * else, which its caller refuses or overrides. */
long long plsim_env_ms(const char *name, long long def);

#ifdef __cplusplus
}
#endif

#endif
