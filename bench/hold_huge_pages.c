/* hold_huge_pages FILE: the cheapest way known here to hold all of standard input before
 * writing it: the pipe widened to 1 MiB, so that the input arrives in a sixteenth of the
 * reads, into one reservation of address space with transparent huge pages asked for, so
 * that it is never moved or copied and faults once per 2 MiB; then one write to FILE. No
 * checking, no trimming. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    (void)fcntl(0, F_SETPIPE_SZ, 1 << 20);
    const size_t capacity = (size_t)16 << 30;
    char* held = mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (held == MAP_FAILED) return 1;
    (void)madvise(held, capacity, MADV_HUGEPAGE);
    size_t size = 0;
    ssize_t count;
    while (size < capacity && (count = read(0, held + size, capacity - size)) > 0) size += (size_t)count;
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) return 1;
    for (size_t at = 0; at < size;) {
        ssize_t written = write(out, held + at, size - at > (1u << 30) ? (1u << 30) : size - at);
        if (written <= 0) return 1;
        at += (size_t)written;
    }
    return close(out) != 0;
}
