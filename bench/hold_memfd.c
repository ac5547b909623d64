/* hold_memfd FILE: holding all of standard input in a memory file instead of anonymous
 * memory: the pipe widened to 1 MiB and spliced into a memfd inside the kernel, then sent
 * to FILE with sendfile. Its pages come from the page cache, not as fresh zeroed anonymous
 * memory, and are never mapped into the process. No checking, no trimming. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    (void)fcntl(0, F_SETPIPE_SZ, 1 << 20);
    int held = memfd_create("held", MFD_CLOEXEC);
    if (held < 0) return 1;
    loff_t size = 0;
    ssize_t count;
    while ((count = splice(0, NULL, held, &size, 1 << 20, SPLICE_F_MOVE)) > 0) {
    }
    if (count < 0) return 1;
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    for (off_t at = 0; at < size;) {
        if (sendfile(out, held, &at, (size_t)(size - at > (1 << 30) ? (1 << 30) : size - at)) <= 0) return 1;
    }
    return close(out) != 0;
}
