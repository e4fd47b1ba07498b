#ifndef PRODLINE_FRAME_EXPORT_H
#define PRODLINE_FRAME_EXPORT_H

// Everything is built with -fvisibility=hidden; this marks the definitions of the header's
// functions, the only symbols the library exports.
#define PRODLINE_API extern "C" __attribute__((visibility("default")))

#endif
