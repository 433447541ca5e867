// The walk of the document's and the output's names, with the link rule of
// shared folders applied by the program itself.
#include "files/path_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "files/file_names.h"
#include "files/host_calls.h"

namespace {

constexpr int MAX_LINK_HOPS = 40;

// Scratch space of the walk: the text of the links met, still to be walked
// before the next typed component, and the component at hand.
char link_path[PATH_MAX];
char link_text[PATH_MAX];
char spliced_path[PATH_MAX];
char typed_component[256 * 3 + 1];
char chosen_entry[NAME_MAX + 1];

bool copy_text(char* to, size_t size, const char* from) {
    size_t length = std::strlen(from);
    if (length >= size) return false;
    std::memcpy(to, from, length + 1);
    return true;
}

bool append_text(char* to, size_t size, size_t* length, const char* text) {
    size_t add = std::strlen(text);
    if (*length + add + 1 > size) return false;
    std::memcpy(to + *length, text, add + 1);
    *length += add;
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
// the link, and rest (what followed it in the link text before) after it.
bool splice_link(int* folder_fd, const char* component, const char* rest, char** at) {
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
    std::memcpy(link_path, spliced_path, static_cast<size_t>(written) + 1);
    *at = link_path;
    return true;
}

// The walk's place: the folder open, the link text still to walk (exact
// names) and the typed name after it.
struct walk_state {
    int folder = -1;
    char* link_at = nullptr; // into link_path; null or "" when none is left
    const uint8_t* name;
    size_t name_at = 0;
    int hops = 0;
};

bool link_text_left(const walk_state& walk) {
    return walk.link_at != nullptr && walk.link_at[0] != 0;
}

// The next component to look up, into *component: from a link's text if one
// is being walked (*exact), else the next typed one. *last when nothing
// follows it.
bool next_component(walk_state* walk, const char** component, bool* exact, bool* last) {
    if (link_text_left(*walk)) {
        char* at = walk->link_at;
        while (*at == '/') ++at;
        char* end = std::strchr(at, '/');
        char* rest = end ? end + 1 : at + std::strlen(at);
        if (end) *end = 0;
        while (*rest == '/') ++rest;
        walk->link_at = rest;
        *component = at;
        *exact = true;
        *last = rest[0] == 0 && !form_name_has_more(walk->name, walk->name_at);
        // A link's text that ends in a separator leaves "" for its last part:
        // the folder itself, which "." names.
        if (at[0] == 0) *component = ".";
        return true;
    }
    if (next_form_component(walk->name, &walk->name_at, typed_component, sizeof typed_component) !=
        form_component::taken)
        return false;
    *component = typed_component;
    *exact = false;
    *last = !form_name_has_more(walk->name, walk->name_at);
    return true;
}

// Looks component up in the walk's folder: exactly, else (a typed one) as a
// case variant, whose name then replaces it. errno is the exact look's when
// neither is there.
bool look_up(int folder, const char** component, bool exact, struct stat* st) {
    if (fstatat(folder, *component, st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    int error = errno;
    if (error == ENOENT && !exact &&
        find_case_variant(folder, *component, chosen_entry, sizeof chosen_entry)) {
        *component = chosen_entry;
        return fstatat(folder, *component, st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    errno = error;
    return false;
}

bool show_component(char* shown, size_t size, size_t* length, const char* component) {
    bool first = *length == 0 || shown[*length - 1] == '/';
    return (first || append_text(shown, size, length, "/")) &&
           append_text(shown, size, length, component);
}

} // namespace

bool sticky_world_writable(const struct stat& folder) {
    return (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

bool walk_form_name(const uint8_t* name, int* folder_fd, char* leaf, size_t leaf_size, char* shown,
                    size_t shown_size) {
    *folder_fd = -1;
    if (shown_size == 0 || !form_name_has_more(name, 0) || form_name_ends_in_separator(name))
        return false;
    size_t shown_length = 0;
    shown[0] = 0;
    bool rooted = form_name_is_rooted(name);
    if (rooted && !append_text(shown, shown_size, &shown_length, "/")) return false;
    walk_state walk;
    walk.name = name;
    walk.folder = open(rooted ? "/" : ".", HOST_FOLDER_OPEN_FLAGS | O_CLOEXEC);
    if (walk.folder < 0) return false;
    const char* component;
    bool exact, last;
    while (next_component(&walk, &component, &exact, &last)) {
        struct stat st;
        bool found = look_up(walk.folder, &component, exact, &st);
        if (!exact && !show_component(shown, shown_size, &shown_length, component)) break;
        if (!found && (errno != ENOENT || !last)) break;
        if (found && S_ISLNK(st.st_mode)) {
            if (++walk.hops > MAX_LINK_HOPS || !may_follow(walk.folder, st)) break;
            const char* rest = link_text_left(walk) ? walk.link_at : "";
            if (!splice_link(&walk.folder, component, rest, &walk.link_at)) break;
            continue;
        }
        if (last) {
            if (!copy_text(leaf, leaf_size, component)) break;
            *folder_fd = walk.folder;
            return true;
        }
        int next = openat(walk.folder, component, HOST_FOLDER_OPEN_FLAGS | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        close_fd(&walk.folder);
        walk.folder = next;
    }
    close_fd(&walk.folder);
    return false;
}
