// On 32-bit systems the file functions take 64-bit offsets only when the build asks for them
// (_FILE_OFFSET_BITS=64); without, a write past 2 GiB - 1 byte fails and the record stops
// there. The build fails instead.
#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "build with 64-bit file offsets (_FILE_OFFSET_BITS=64)");
