// A second instance's part in the sweep and naming tests: opens song files as its own (each
// holding "held"), says "held" on standard output and keeps them until it is killed (or its
// standard input closes).
#include "TemporaryDirectory.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    for (int i = 1; i < argc; ++i) {
        QString path = QString::fromLocal8Bit(argv[i]);
        int mark = -1;
        const int fd = platform::openOwnedFileForWriting(&path, &mark);
        if (fd < 0 || path != QString::fromLocal8Bit(argv[i])) return 1;
        if (::write(fd, "held", 4) != 4) return 1;
        ::close(fd); // as a finished download does: the mark alone keeps the file
    }
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
