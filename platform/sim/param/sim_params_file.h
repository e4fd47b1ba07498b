/* The file of the sim state directory that holds the parameter service's "key=value" lines
 * (param_text.h). */
#ifndef PLSIM_PARAMS_FILE_H
#define PLSIM_PARAMS_FILE_H

#define PLSIM_PARAMS_FILE "params"
/* The largest params file the service reads; a larger one fails every call. */
#define PLSIM_PARAMS_FILE_MAX ((size_t)1024 * 1024)

#endif
