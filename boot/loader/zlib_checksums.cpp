// zlib's inflate.o refers to adler32 and crc32 for the zlib and gzip wrappers. The loader
// inflates raw deflate data (window bits -15), for which inflate never computes either,
// so these stand-ins keep zlib's adler32.o and crc32.o (about 15 KiB of code and tables)
// out of the loader. Reaching one means the decoder was set up for a wrapper: stop.
#include "boot/base.h"

extern "C" {
unsigned long adler32(unsigned long, const unsigned char*, unsigned) { __builtin_trap(); }
unsigned long crc32(unsigned long, const unsigned char*, unsigned) { __builtin_trap(); }
}
