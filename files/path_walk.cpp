// The path walk of the document and the output, with the link rule of shared
// folders applied by the program itself.
#include "files/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "files/host_calls.h"

namespace {

constexpr int MAX_LINK_HOPS = 40;

// Scratch space of the walk.
char walk_path[PATH_MAX];
char link_text[PATH_MAX];
char spliced_path[PATH_MAX];

bool copy_text(char* to, size_t size, const char* from) {
    size_t length = std::strlen(from);
    if (length >= size) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

void close_fd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// A link in a sticky world-writable folder is followed only when it is the
// runner's own or the folder owner's.
bool may_follow(int folder_fd, const struct stat& link) {
    struct stat folder;
    if (fstat(folder_fd, &folder) != 0) return false;
    return !sticky_world_writable(folder) || link.st_uid == geteuid() ||
           link.st_uid == folder.st_uid;
}

// The walk goes on with the link's text in place of the component that was
// the link, and rest (what followed it) after it.
bool splice_link(int* folder_fd, const char* component, const char* rest) {
    ssize_t length = readlinkat(*folder_fd, component, link_text, sizeof link_text - 1);
    if (length <= 0) return false;
    link_text[length] = 0;
    int written = rest[0]
                      ? std::snprintf(spliced_path, sizeof spliced_path, "%s/%s", link_text, rest)
                      : std::snprintf(spliced_path, sizeof spliced_path, "%s", link_text);
    if (written < 0 || written >= static_cast<int>(sizeof spliced_path)) return false;
    if (link_text[0] == '/') {
        int root = open("/", HOST_FOLDER_OPEN_FLAGS | O_CLOEXEC);
        if (root < 0) return false;
        close_fd(folder_fd);
        *folder_fd = root;
    }
    std::memcpy(walk_path, spliced_path, static_cast<size_t>(written) + 1);
    return true;
}

} // namespace

bool sticky_world_writable(const struct stat& folder) {
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

bool walk_to_last_component(const char* path, int* folder_fd, char* leaf, size_t leaf_size) {
    *folder_fd = -1;
    if (!copy_text(walk_path, sizeof walk_path, path)) return false;
    size_t length = std::strlen(walk_path);
    if (length == 0 || walk_path[length - 1] == '/') return false;
    int folder = open(walk_path[0] == '/' ? "/" : ".", HOST_FOLDER_OPEN_FLAGS | O_CLOEXEC);
    if (folder < 0) return false;
    int hops = 0;
    char* at = walk_path;
    for (;;) {
        while (*at == '/') ++at;
        char* end = std::strchr(at, '/');
        const char* rest = "";
        if (end) {
            *end = 0;
            rest = end + 1;
            while (*rest == '/') ++rest;
        }
        bool last = rest[0] == 0;
        struct stat st;
        bool found = fstatat(folder, at, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!found && (errno != ENOENT || !last)) break;
        if (found && S_ISLNK(st.st_mode)) {
            if (++hops > MAX_LINK_HOPS || !may_follow(folder, st)) break;
            if (!splice_link(&folder, at, rest)) break;
            at = walk_path;
            continue;
        }
        if (last) {
            if (!copy_text(leaf, leaf_size, at)) break;
            *folder_fd = folder;
            return true;
        }
        int next = openat(folder, at, HOST_FOLDER_OPEN_FLAGS | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        close_fd(&folder);
        folder = next;
        at = const_cast<char*>(rest);
    }
    close_fd(&folder);
    return false;
}
