// Prints SIGRTMIN as the C library the program is built on defines it, for
// the end-to-end tests of a build on another C library than theirs.
#include <csignal>
#include <cstdio>

int main() {
    std::printf("%d\n", SIGRTMIN);
    return 0;
}
