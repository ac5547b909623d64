/* hold FILE: holds all of standard input before opening FILE, then writes it there, as
 * post_step_fixture records it, with nothing of the program's own: no checking, no
 * trimming. The input goes into one reservation of address space with transparent huge
 * pages asked for, so that it is never moved or copied and faults once per 2 MiB, and out in
 * writes of 128 KiB, the program's own pieces. Built twice:
 *   hold_and_write   reads the pipe as the host made it (64 KiB a read)
 *   hold_huge_pages  widens the pipe to 1 MiB first, as the program does, so that the input
 *                    arrives in a sixteenth of the reads: the floor for recording */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
#ifdef WIDEN_PIPE
    (void)fcntl(0, F_SETPIPE_SZ, 1 << 20);
#endif
    const size_t capacity = (size_t)16 << 30;
    const size_t piece = (size_t)128 << 10;
    char* held = mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (held == MAP_FAILED) return 1;
    (void)madvise(held, capacity, MADV_HUGEPAGE);
    size_t size = 0;
    ssize_t count;
    while (size < capacity && (count = read(0, held + size, capacity - size)) > 0) size += (size_t)count;
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    for (size_t at = 0; at < size;) {
        ssize_t written = write(out, held + at, size - at > piece ? piece : size - at);
        if (written <= 0) return 1;
        at += (size_t)written;
    }
    return close(out) != 0;
}
