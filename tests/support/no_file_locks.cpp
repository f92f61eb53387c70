// Preloaded into a program to stand for a file system without locks: every flock(2) fails with
// ENOLCK, as it does on some network file systems.
#include <cerrno>
#include <sys/file.h>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
