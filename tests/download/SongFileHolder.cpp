// A second instance's part in the sweep tests: opens a song file as its own, says "held" on
// standard output and keeps it until it is killed (or its standard input closes).
#include "TemporaryDirectory.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    int mark = -1;
    const int fd = platform::openOwnedFileForWriting(QString::fromLocal8Bit(argv[1]), &mark);
    if (fd < 0) return 1;
    if (::write(fd, "held", 4) != 4) return 1;
    ::close(fd); // as a finished download does: the mark alone keeps the file
    std::printf("held\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
