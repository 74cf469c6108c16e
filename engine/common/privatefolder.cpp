#include "privatefolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFolder {

bool ensure(const std::string &path, std::string *why)
{
    if (why)
        why->clear();
    if (path.empty() || path[0] != '/')
        return false;
    const uid_t me = ::geteuid();
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        // A link that another user planted on the way would lead our files wherever they like.
        struct stat link {};
        if (::lstat(part.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != me && link.st_uid != 0) {
            if (why)
                *why = part + " is a link of another user";
            return false;
        }
    }
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0)
        return false;
    const bool isLink = S_ISLNK(own.st_mode);
    // The folder itself (through a link of the user's own) must be a folder of this user.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && st.st_uid != me) {
        if (why)
            *why = "it belongs to another user";
        ok = false;
    }
    // Only a real folder is narrowed: a linked one is the user's own arrangement, and its target may be
    // anything (a shared folder, someone's home).
    if (ok && !isLink && (st.st_mode & 0777) != 0700)
        ::fchmod(fd, 0700);
    ::close(fd);
    return ok;
}

} // namespace PrivateFolder
