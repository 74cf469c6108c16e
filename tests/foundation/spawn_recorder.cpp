// Stands in for a program the client starts (the browser opener, a command): writes what it was given into
// $QV_RECORD_DIR/<pid>.txt (or the folder of a first argument --record-to=<folder>, for programs started
// with an environment of their own) and ends. Lines: "arg <text>" for each argument, "cmdline <text>" for each
// entry of /proc/self/cmdline (what every local user can read), "fd <n> <target>" for each open descriptor,
// "env <name>=<value>" for each variable of its environment, and, when the first argument is a file:// address, "page-mode <octal>" and the page's content after
// a line "page".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv)
{
    std::string dir = std::getenv("QV_RECORD_DIR") ? std::getenv("QV_RECORD_DIR") : "";
    int first = 1;
    if (argc > 1 && std::strncmp(argv[1], "--record-to=", 12) == 0)
        dir = argv[first++] + 12;
    if (dir.empty())
        return 2;
    std::ostringstream out;
    for (int i = first; i < argc; ++i)
        out << "arg " << argv[i] << '\n';
    {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string entry;
        while (std::getline(cmdline, entry, '\0'))
            out << "cmdline " << entry << '\n';
    }
    for (char **entry = environ; *entry != nullptr; ++entry)
        out << "env " << *entry << '\n';
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        while (dirent *e = ::readdir(fds)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(fds))
                continue;
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
                target[0] = 0;
            out << "fd " << e->d_name << ' ' << target << '\n';
        }
        ::closedir(fds);
    }
    if (argc > first && std::strncmp(argv[first], "file://", 7) == 0) {
        const std::string path = argv[first] + 7;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            out << "page-mode " << std::oct << (st.st_mode & 07777) << std::dec << '\n';
        std::ifstream page(path);
        out << "page\n" << page.rdbuf();
    }
    const std::string name = dir + '/' + std::to_string(::getpid());
    {
        std::ofstream file(name + ".part");
        file << out.str();
    }
    // Whole or not at all: the test waits for the name.
    std::rename((name + ".part").c_str(), (name + ".txt").c_str());
    return 0;
}
