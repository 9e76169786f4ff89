/* fork_and_wait: forks through the C library, so every fork handler runs,
 * and the child leaves at once with _exit(0); returns the child's wait
 * status, or -1. Called through ctypes with the interpreter lock released.
 *
 * os.fork() cannot be used while an isolated subinterpreter exists, even an
 * idle one: CPython 3.12.1's child deadlocks clearing it, and 3.13.0's dies
 * with a fatal error, with or without kestrand. The child here runs no
 * Python code at all, which is all that keeps it sound. */
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int fork_and_wait(void) {
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return status;
}
