/* spawn RESULT OUT COMMAND [ARG]...: runs COMMAND with stdout on OUT and writes its CPU
 * time and peak RSS to RESULT as "user system peak_kib status".
 *
 * Linux carries a process's peak RSS across exec, so a command started straight from a
 * large parent reports the parent's peak. Built small and static, this starts the command
 * from a process of next to no memory, and the figure is the command's own. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        close(out);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    FILE* result = fopen(argv[1], "w");
    if (result == NULL) return 1;
    fprintf(result, "%.4f %.4f %ld %d\n", usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
            usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return fclose(result) != 0;
}
