#include "run_files.h"

#include "file_names.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

// Something is at the path: a file, a folder, or a link (even one that leads nowhere).
bool Occupied(const std::string &path)
{
    struct stat info {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

bool Identity(const std::string &path, std::pair<unsigned long long, unsigned long long> &id)
{
    struct stat info {
    };
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return false;
    id = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    return true;
}

// Renames without ever replacing what is at `to`; false when `to` is taken or the rename failed.
bool RenameNoReplace(const std::string &from, const std::string &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // A file system without the no-replace rename: the name was free a moment ago.
    return !Occupied(to) && std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

bool RunFiles::MayWrite(const std::string &path) const
{
    if (!Occupied(path))
        return true;
    std::pair<unsigned long long, unsigned long long> id;
    return Identity(path, id) && written_.count(id) != 0;
}

void RunFiles::Wrote(const std::string &path)
{
    std::pair<unsigned long long, unsigned long long> id;
    if (Identity(path, id))
        written_.insert(id);
}

std::optional<int> RunFiles::FreeNumber(int number, const NameOfNumber &nameOf) const
{
    for (long long n = number; n <= INT_MAX; ++n)
        if (MayWrite(nameOf(static_cast<int>(n))))
            return static_cast<int>(n);
    return std::nullopt;
}

std::string RunFiles::MoveAside(const std::string &path, bool &failed) const
{
    failed = false;
    if (MayWrite(path))
        return {};
    // "<folder>/<stem>~<k>.<extension>": the extension stays last, so the file still opens as
    // the image it is.
    const std::string folder = ExtractDirectoryPart(path);
    const std::string name = ExtractFileNamePart(path);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int k = 1; k < 10000; ++k) {
        const std::string aside = folder + stem + "~" + std::to_string(k) + extension;
        if (Occupied(aside))
            continue;
        if (RenameNoReplace(path, aside))
            return aside;
        if (!Occupied(aside)) // not taken meanwhile: the rename itself failed
            break;
    }
    failed = true;
    return {};
}

std::string MovedNumberNote(const std::string &taken, const std::string &used)
{
    return ExtractFileNamePart(taken) + " exists; saved as " + ExtractFileNamePart(used);
}

std::string MovedAsideNote(const std::string &path, const std::string &keptAs)
{
    return ExtractFileNamePart(path) + " existed; it was kept as " + ExtractFileNamePart(keptAs);
}
